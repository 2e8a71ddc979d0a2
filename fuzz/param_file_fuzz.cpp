// libFuzzer target over the loading of the stored merchant parameters:
// CParameterStore::LoadParameters reading MerchantParams.dat through
// CParamFile and CParamSettings::Load.
//
// The first input byte chooses faults (bit 0: the file cannot be kept aside,
// bit 1: the first file written cannot be synced, which is the defaults'
// file or the copy kept aside); the rest is the file's content, written to a
// scratch folder before each load. Checked: loading always succeeds; the
// settings in force are the 25 defined parameters, each a value its type
// accepts; a text of version 3 gives each stored value its type accepts and
// the default for the rest, and stays on disk as it was; when it is not
// exactly 25 values each closed by ';' and accepted by its type (a file cut
// short, flipped bits), it is damaged and a copy is kept beside it byte for
// byte, unless the copy cannot be made, and only then; a text of another
// version is kept aside byte for byte before the defaults replace it, and
// when it cannot be kept it is left in place; the settings in force always
// store and load back to themselves.


#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "fuzz/FuzzSupport.h"
#include "parameters/ParamFile.h"
#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"
#include "platform/File.h"
#include "support/FaultyFileSystem.h"

namespace {

using fuzzsupport::Fail;

std::string FilePath() { return fuzzsupport::ScratchFolder("paramfilefuzz") + "/" + CParamFile::kDefaultFileName; }
std::string KeptPath() { return FilePath() + ".bak"; }

const CParamSettings& Defaults() {
  static const CParamSettings* defaults = [] {
    auto* made = new CParamSettings();
    made->BuildDefaults();
    return made;
  }();
  return *defaults;
}

// Whether a text of version 3 is anything but what the store writes: the
// version and 25 values, each closed by ';' and accepted by its type.
bool Damaged(const std::string& text, const TokenMap& tokens) {
  if (tokens.size() != PARM_LAST + 2 || text.back() != ';') return true;
  const CParamSet defaults = Defaults().GetParamSet();
  for (int n = PARM_FIRST; n <= PARM_LAST; ++n) {
    if (!defaults.Find(n)->IsValidValue(TokenAt(tokens, static_cast<unsigned>(n + 2)))) return true;
  }
  return false;
}

void CheckInForce(const CParamSettings& settings) {
  const CParamSet set = settings.GetParamSet();
  const CParamSet defaults = Defaults().GetParamSet();
  if (set.Count() != defaults.Count()) Fail("not 25 parameters in force");
  for (int n = PARM_FIRST; n <= PARM_LAST; ++n) {
    const CParamEntry* entry = set.Find(n);
    if (entry == nullptr) Fail("a parameter missing");
    if (!entry->GetType().SameAs(defaults.Find(n)->GetType())) Fail("a parameter's type changed");
    if (!entry->IsValidValue(entry->GetValue())) Fail("a value its type refuses");
  }
  const std::string stored = settings.Serialise();
  if (stored.size() > CParameterStore::kMaxStoredLength) Fail("stored text too long for the store");
  CParamSettings again;
  if (!again.Load(stored) || !again.GetParamSet().Equals(set)) Fail("settings do not store and load back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzsupport::QuietLog();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const bool keepFails = data[0] & 1;
  const bool writeFails = data[0] & 2;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::error_code ignored;
  std::filesystem::remove(KeptPath(), ignored);
  fuzzsupport::WriteWholeFile(FilePath(), text);

  TokenMap tokens;
  SplitToMap(';', text, tokens);
  const bool currentVersion = TokenAt(tokens, 1) == CParamSettings::kVersion;

  testsupport::CFaultyFileSystem files;
  if (keepFails) files.FailOn(testsupport::FileCall::kCreateUnique, ENOSPC, ".bak");
  if (writeFails) {
    // Both files' names hold the file's own: when a text was kept aside
    // first, the defaults' file is the second one synced.
    const bool keptFirst = !text.empty() && !currentVersion && !keepFails;
    files.FailOn(testsupport::FileCall::kSync, EIO, CParamFile::kDefaultFileName, keptFirst ? 2 : 1);
  }
  CParameterStore store(std::make_unique<CParamFile>(FilePath(), files));
  const bool loaded = store.LoadParameters(nullptr);
  const CParamSettings inForce = store.GetParameters();
  CheckInForce(inForce);

  std::string onDisk, kept;
  const bool hasFile = fuzzsupport::ReadWholeFile(FilePath(), onDisk);
  const bool hasKept = fuzzsupport::ReadWholeFile(KeptPath(), kept);
  if (text.size() > CParamFile::kMaxFileBytes) {
    // Not written by us: unreadable, left alone, the defaults in force.
    if (loaded || onDisk != text || hasKept) Fail("an over-long file was not left alone");
    if (!inForce.GetParamSet().Equals(Defaults().GetParamSet())) Fail("over-long file: not the defaults");
    return 0;
  }
  if (!loaded) Fail("a readable file did not load");

  if (currentVersion) {
    if (!hasFile || onDisk != text) Fail("a current file was rewritten");
    const bool keepExpected = Damaged(text, tokens) && !keepFails && !writeFails;
    if (hasKept != keepExpected || (hasKept && kept != text)) {
      Fail("a damaged file was not kept beside, or a whole one was");
    }
    const CParamSet set = inForce.GetParamSet();
    const CParamSet defaults = Defaults().GetParamSet();
    for (int n = PARM_FIRST; n <= PARM_LAST; ++n) {
      const std::string stored = TokenAt(tokens, static_cast<unsigned>(n + 2));
      const std::string& expected =
          defaults.Find(n)->IsValidValue(stored) ? stored : defaults.Find(n)->GetValue();
      if (set.ValueOf(n) != expected) Fail("a stored value was not loaded as its type says");
    }
    return 0;
  }

  if (!inForce.GetParamSet().Equals(Defaults().GetParamSet())) Fail("another version: not the defaults");
  if (!text.empty() && keepFails) {
    if (hasKept || onDisk != text) Fail("a text that could not be kept was not left in place");
    return 0;
  }
  if (!text.empty() && (!hasKept || kept != text)) Fail("a text of another version was not kept byte for byte");
  if (onDisk != (writeFails ? text : Defaults().Serialise())) Fail("the file holds neither the old nor the defaults");
  return 0;
}
