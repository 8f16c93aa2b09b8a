#ifndef KORVEX_RESTARTREQUEST_H
#define KORVEX_RESTARTREQUEST_H

namespace Korvex {

// The restart-on-quit flag of the program's self-restarter. The restarter
// belongs to the application; installation steps reach its flag here, so
// that they need not know the application. Without a restarter the flag
// reads false and setting it does nothing.
namespace RestartRequest {

// Called by the restarter when it comes into being and when it goes.
void attachRestarter();
void detachRestarter();
bool hasRestarter();

bool restartOnQuit();
void setRestartOnQuit(bool restart);

} // namespace RestartRequest

} // namespace Korvex

#endif // KORVEX_RESTARTREQUEST_H
