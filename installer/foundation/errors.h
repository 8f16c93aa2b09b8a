#ifndef KORVEX_ERRORS_H
#define KORVEX_ERRORS_H

#include <QString>

#include <exception>

namespace Korvex {

// The framework's one failure report. The message is ready to show (already
// translated at the throw site); what() is deliberately left as the standard
// generic text, callers read message().
class Error : public std::exception
{
public:
    explicit Error(const QString &message)
        : std::exception()
        , m_message(message)
    {}
    Error(const Error &other) = default;
    Error &operator=(const Error &other) = default;
    ~Error() override = default;

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace Korvex

#endif // KORVEX_ERRORS_H
