#include "app/ProgramServices.h"

#include "core/CryptoService.h"
#include "processor/SspiProvider.h"

bool CProgramServices::StartCrypto() { return crypto_.Start(); }
void CProgramServices::StopCrypto() { crypto_.Stop(); }
bool CProgramServices::LoadTls() { return tls_.Load(); }
void CProgramServices::UnloadTls() { tls_.Unload(); }
