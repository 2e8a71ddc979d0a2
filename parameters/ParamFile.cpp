#include "parameters/ParamFile.h"

#include <utility>

namespace {

CParamMediumError ErrorOf(const platform::CFileResult& result) {
  return {static_cast<int>(result.Code), result.Text()};
}

}  // namespace

CParamFile::CParamFile(std::string path, platform::IFileSystem& files)
    : path_(std::move(path)), files_(files) {}

CParamMedium::ReadOutcome CParamFile::Read(std::string& text, CParamMediumError& error) {
  platform::RemoveLeftoverTemporaries(files_, path_);
  const platform::CFileResult result = platform::ReadSmallFile(files_, path_, kMaxFileBytes, text);
  if (result.Ok()) return ReadOutcome::kRead;
  if (result.NotFound()) return ReadOutcome::kMissing;
  error = ErrorOf(result);
  return ReadOutcome::kUnreadable;
}

bool CParamFile::Write(const std::string& text, CParamMediumError& error) {
  const platform::CFileResult result = platform::WriteAtomically(files_, path_, text, kFileMode);
  if (!result.Ok()) error = ErrorOf(result);
  return result.Ok();
}

bool CParamFile::KeepAside(const std::string& text, std::string& keptAs, CParamMediumError& error) {
  keptAs = path_ + ".bak";
  const platform::CFileResult result = platform::WriteAtomically(files_, keptAs, text, kFileMode);
  if (!result.Ok()) error = ErrorOf(result);
  return result.Ok();
}
