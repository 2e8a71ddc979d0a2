#include "app/ProgramServices.h"

#include <utility>

CProgramServices::CProgramServices(CProgramSettings settings) : settings_(std::move(settings)) {}

CProgramServices::~CProgramServices() = default;

bool CProgramServices::StartCrypto() {
  if (!objects_) objects_ = std::make_unique<CProgramObjects>(settings_);
  return objects_->CryptoService().Start(objects_->Log());
}

void CProgramServices::StopCrypto() {
  if (objects_) objects_->CryptoService().Stop();
}

bool CProgramServices::LoadTls() { return objects_ && objects_->SspiProvider().Load(); }

void CProgramServices::UnloadTls() {
  if (objects_) objects_->SspiProvider().Unload();
}
