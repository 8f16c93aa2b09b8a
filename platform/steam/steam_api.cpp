/*
 * Answers the Steam calls from a JSON object that is read afresh at each call and logs each one.
 * The one state kept between calls is a flag: SteamAPI_Init sets it from the answers,
 * SteamAPI_Shutdown clears it, and SteamUser returns null while it is false.
 */
#include "steam/steam_api.h"

#include "standin/standin.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstring>
#include <stdexcept>

namespace {

const char answersVariable[] = "ORVAN_STEAM_ANSWERS";
const char logVariable[] = "ORVAN_STEAM_LOG";

class StandinUser : public ISteamUser
{
public:
    HAuthTicket GetAuthSessionTicket(void *ticket, int maxTicket, uint32_t *ticketLength) override
    {
        const QJsonObject answers = Standin::readAnswers(answersVariable);
        Standin::logCall(logVariable, { { "call", "GetAuthSessionTicket" }, { "maxTicket", maxTicket } });
        // The call is logged before this point, so the log shows it even when it throws.
        if (answers.value(QStringLiteral("throws")).toBool())
            throw std::runtime_error("steam client failure");
        const QByteArray bytes = QByteArray::fromHex(answers.value(QStringLiteral("ticket")).toString().toLatin1());
        // A ticket of 6 bytes with maxTicket 4 is cut to 4. A negative maxTicket counts as 0, so
        // no negative length reaches the size_t cast below.
        const int length = qMin(bytes.size(), qMax(maxTicket, 0));
        if (ticket && length > 0)
            std::memcpy(ticket, bytes.constData(), size_t(length));
        if (ticketLength)
            *ticketLength = uint32_t(length);
        return length > 0 ? HAuthTicket(1) : k_HAuthTicketInvalid;
    }
};

bool &initialised()
{
    static bool value = false;
    return value;
}

} // namespace

bool SteamAPI_Init()
{
    const bool running = Standin::readAnswers(answersVariable).value(QStringLiteral("running")).toBool();
    Standin::logCall(logVariable, { { "call", "SteamAPI_Init" }, { "result", running } });
    initialised() = running;
    return running;
}

ISteamUser *SteamUser()
{
    static StandinUser user;
    const bool hasUser = Standin::readAnswers(answersVariable).value(QStringLiteral("user")).toBool(true);
    Standin::logCall(logVariable, { { "call", "SteamUser" } });
    return initialised() && hasUser ? &user : nullptr;
}

void SteamAPI_Shutdown()
{
    Standin::logCall(logVariable, { { "call", "SteamAPI_Shutdown" } });
    initialised() = false;
}
