// Stands in for the permission-repair program: appends its arguments (one
// line each, then an empty line) to the file named by
// $FIXPERMISSIONS_RECORD and exits.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const char *record = std::getenv("FIXPERMISSIONS_RECORD");
    if (!record)
        return 1;
    std::FILE *file = std::fopen(record, "a");
    if (!file)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    std::fprintf(file, "\n");
    std::fclose(file);
    return 0;
}
