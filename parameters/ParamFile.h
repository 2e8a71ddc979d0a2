#pragma once
// Where the merchant configuration's stored text lives between runs.
//
// CParamMedium is the seam the parameter store persists through; CParamFile is
// the real one: a single file in the working directory holding exactly the
// stored text. A write goes to "<file>.tmp", is flushed to disk and then
// renamed over the file, so the file always holds either the old or the new
// text, never a mixture or nothing.
//
// Not thread-safe: the parameter store calls its medium under its own lock (or
// during start-up, before any other thread runs).

#include <string>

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
};

class CParamFile : public CParamMedium {
 public:
  static constexpr const char* kDefaultFileName = "MerchantParams.dat";
  // Anything longer was not written by us; it is treated as unreadable.
  static constexpr size_t kMaxFileBytes = 4096;

  // The path is taken relative to the working directory at each call.
  explicit CParamFile(std::string path = kDefaultFileName);

  ReadOutcome Read(std::string& text, CParamMediumError& error) override;
  bool Write(const std::string& text, CParamMediumError& error) override;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
