#pragma once
// The replies a lane session composes itself: a whole RStream document
// (ResponseOrigin "Server") framed plain (flag "0"). They are never encrypted.
//
// Stateless; any thread.

#include <string>
#include <string_view>

// Return codes of the session's own replies.
enum class SessionReplyCode : int {
  kAccepted = 0,           // the greeting; the interim "Queued" reply
  kLoginVerified = 2000,
  kLoginFailed = 2002,
  kGoingOffline = 2003,
  kDisconnecting = 2004,
  kMaxConnections = 2006,
  kInvalidRequest = 2007,
  kClientPasswordFailed = 2009,
  kChallengeFailed = 2010,
  kUpgradeRequired = 2020,
};

namespace SessionReplyText {
inline constexpr std::string_view kGreeting = "CONNECTED to Vyr_IP! -- Password ?";
inline constexpr std::string_view kLoginVerified = "Login Verified.";
inline constexpr std::string_view kLoginFailed = "Login Failed! -- Disconnecting.";
inline constexpr std::string_view kGoingOffline = "System going off line - please try again later...";
inline constexpr std::string_view kDisconnecting = "****Disconnecting****";
inline constexpr std::string_view kMaxConnections = "REFUSED - Max Connections (Failed)";
inline constexpr std::string_view kInvalidRequest = "Invalid Request.";
inline constexpr std::string_view kClientPasswordFailed = "Password Failed!(Client/Server) -- Disconnecting.";
inline constexpr std::string_view kChallengeFailed = "Password Failed!(Challenge/Response) -- Disconnecting.";
inline constexpr std::string_view kUpgradeRequired =
    "Requires VyrClientX Upgrade to 3.xx or Above. - Failed! -- Disconnecting.";
}  // namespace SessionReplyText

// The frame of a reply: code as six digits, CmdStatus "Success" for
// `success`, else "Error", the text, and `trace` as UserTraceData.
std::string BuildSessionReply(SessionReplyCode code, bool success, std::string_view text,
                              const std::string& trace = std::string());

// The interim reply to a queued request: "Queued:045:nnn" with the number of
// records in the in-flight queue before it was added (at least three digits),
// and the request's envelope header as trace.
std::string BuildQueuedReply(int queuedBefore, const std::string& trace);
