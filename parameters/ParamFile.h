#pragma once
// Where the merchant configuration's stored text lives between runs.
//
// CParamMedium is the seam the parameter store persists through; CParamFile is
// the real one: a single file in the working directory holding exactly the
// stored text, read and written through the file layer (platform/File.h). A
// write replaces the file atomically (a new file beside it, synced, renamed
// over it, the folder synced), so the file holds either the old or the new
// text, never a mixture or nothing.
//
// Not thread-safe: the parameter store lets one thread at a time use its
// medium (or uses it during start-up, before any other thread runs).

#include <string>

#include "platform/File.h"

// What a medium reports: the store keeps it as its last result. Code 0 and ""
// mean no failure.
struct CParamMediumError {
  int Code = 0;
  std::string Text;
};

class CParamMedium {
 public:
  enum class ReadOutcome {
    kRead,        // text holds what was last written
    kMissing,     // nothing was ever written
    kUnreadable,  // something is there but cannot be read; error says why
  };

  virtual ~CParamMedium() = default;

  // Reads the whole persisted text.
  virtual ReadOutcome Read(std::string& text, CParamMediumError& error) = 0;

  // Replaces the persisted text with this one. False (with error set) leaves
  // the previous text in place.
  virtual bool Write(const std::string& text, CParamMediumError& error) = 0;

  // Keeps a text that is about to be replaced in a place of its own beside
  // the persisted one (replacing what an earlier call kept there); `keptAs`
  // names that place for people. False (with error set) when it could not be
  // kept: the caller must then leave the persisted text alone.
  virtual bool KeepAside(const std::string& text, std::string& keptAs,
                         CParamMediumError& error) = 0;
};

class CParamFile : public CParamMedium {
 public:
  static constexpr const char* kDefaultFileName = "MerchantParams.dat";
  // Anything longer was not written by us; it is treated as unreadable.
  static constexpr size_t kMaxFileBytes = 4096;
  // The file holds the password (parameter 6): readable by the host only.
  static constexpr uint32_t kFileMode = 0600;

  // The path is taken relative to the working directory at each call.
  explicit CParamFile(std::string path = kDefaultFileName,
                      platform::IFileSystem& files = platform::DefaultFileSystem());

  // Also removes the temporary files that an interrupted write left beside
  // the file (reading happens at start-up, when no write can be under way).
  // A FIFO, folder or link in the file's place is unreadable, without waiting.
  ReadOutcome Read(std::string& text, CParamMediumError& error) override;
  bool Write(const std::string& text, CParamMediumError& error) override;
  // Keeps the text as "<path>.bak", replaced atomically like the file itself.
  bool KeepAside(const std::string& text, std::string& keptAs, CParamMediumError& error) override;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  platform::IFileSystem& files_;
};
