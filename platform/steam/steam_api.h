#ifndef PLATFORM_STEAM_API_H
#define PLATFORM_STEAM_API_H

#include <cstdint>

// Stand-in for the few calls the launcher makes of the Steam client library.
// Its answers come from the JSON file named by $ORVAN_STEAM_ANSWERS:
//   "running"  bool   SteamAPI_Init succeeds (default false: no Steam)
//   "user"     bool   SteamUser returns an interface (default true)
//   "ticket"   text   the session ticket as hexadecimal digits (default "")
//   "throws"   bool   GetAuthSessionTicket throws, as a crashing client would
// Each call is logged to $ORVAN_STEAM_LOG as {"call": <name>, ...}.

typedef uint32_t HAuthTicket;
constexpr HAuthTicket k_HAuthTicketInvalid = 0;

class ISteamUser
{
public:
    // Writes at most maxTicket bytes of a new session ticket into ticket and
    // their count into *ticketLength.
    virtual HAuthTicket GetAuthSessionTicket(void *ticket, int maxTicket, uint32_t *ticketLength) = 0;

protected:
    virtual ~ISteamUser() = default;
};

bool SteamAPI_Init();
ISteamUser *SteamUser();
void SteamAPI_Shutdown();

#endif // PLATFORM_STEAM_API_H
