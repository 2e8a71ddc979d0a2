#include "processor/SspiProvider.h"

#include <utility>

CSspiProvider::CSspiProvider(platform::CTlsClientOptions trust) : trust_(std::move(trust)) {}

CSspiProvider::~CSspiProvider() { Unload(); }

bool CSspiProvider::Load() {
  if (!LoadSecurityLibrary()) return false;
  if (!AcquireOutboundCredential()) {
    Unload();
    return false;
  }
  return true;
}

bool CSspiProvider::Unload() {
  credential_.reset();
  acquired_.Value = false;
  return true;
}

bool CSspiProvider::LoadSecurityLibrary() { return platform::LoadTlsLibrary(lastErrorText_); }

bool CSspiProvider::AcquireOutboundCredential() {
  platform::CTlsClientOptions options = trust_;
  options.verifyPeer = true;
  auto credential = std::make_unique<platform::CTlsClientContext>();
  if (!credential->Load(options)) {
    lastErrorText_ = credential->LastErrorText();
    return false;
  }
  credential_ = std::move(credential);
  acquired_.Value = true;
  return true;
}

const platform::CTlsClientContext& CSspiProvider::Credential() const { return credential_ ? *credential_ : notLoaded_; }
