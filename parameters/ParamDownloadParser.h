#pragma once
// Turns a parameter block downloaded from the provisioning service into a new
// set of the 25 merchant parameters, checking every record against the
// definition of the same parameter in the configuration in force, and takes
// out the two control records: the challenge reply ("500") and the service's
// error text ("510").
//
// Block: records separated by FS (0x1C), each "key=value" (split at the first
// '='; records without '=' are ignored; a later record with the same key
// replaces an earlier one). Every ';' in the block is read as ','. A value is a
// list of '|'-separated sub-fields: 2 the type code, 3 the minimum length,
// 4 the maximum length, 5 the value. The key of a parameter record is its
// number, read leniently (leading blanks, optional sign, leading digits).
//
// One parser object serves one block and one thread: Parse sets each text on
// its own path and never clears it. Parse reads the definitions from
// TheParameterStore (a copy; it holds no lock while checking).
//
// Error texts never carry the value of parameter 6 (the client/server
// password): it is shown as asterisks of its length.

#include <string>

#include "parameters/ParamTypes.h"

class CParamDownloadParser {
 public:
  CParamDownloadParser() = default;
  virtual ~CParamDownloadParser() = default;
  CParamDownloadParser(const CParamDownloadParser&) = default;
  CParamDownloadParser& operator=(const CParamDownloadParser&) = default;

  // Empties `output`, checks the block and, when every check passes, fills
  // `output` with the 25 new entries (the definitions' names and types with
  // the received values) and returns true. Otherwise returns false with
  // `output` empty: either ServerError is set (the service reported an error)
  // or ErrorText says which check failed. The settings in force never change.
  bool Parse(const std::string& block, CParamSet& output);

  // The same against the given definitions in place of those in force.
  bool Parse(const std::string& block, CParamSet& output, const CParamSet& definitions);

  // Sub-field 5 of the block's record "500"; "" when there was none.
  const std::string& GetChallengeReply() const { return challengeReply_; }
  // Sub-field 5 of the block's record "510"; "" when there was none.
  const std::string& GetServerError() const { return serverError_; }
  // The message of the first check that failed; "" when none failed.
  const std::string& GetErrorText() const { return errorText_; }

 private:
  std::string challengeReply_;
  std::string serverError_;
  std::string errorText_;
};
