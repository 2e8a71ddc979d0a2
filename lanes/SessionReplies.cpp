#include "lanes/SessionReplies.h"

#include <cstdio>

#include "core/TextRoutines.h"
#include "transaction/CmdResponse.h"

namespace {

// The fixed first number of the interim reply; lanes read it as a
// three-digit field.
constexpr int kQueuedTag = 45;

}  // namespace

std::string BuildSessionReply(SessionReplyCode code, bool success, std::string_view text, const std::string& trace) {
  CCmdResponse response;
  return BuildLaneFrame(
      response.BuildDocument(static_cast<int>(code), success ? "S" : "E", std::string(text), trace, ""), false);
}

std::string BuildQueuedReply(int queuedBefore, const std::string& trace) {
  char text[40];
  std::snprintf(text, sizeof text, "Queued:%03d:%03d", kQueuedTag, queuedBefore);
  return BuildSessionReply(SessionReplyCode::kAccepted, true, text, trace);
}
