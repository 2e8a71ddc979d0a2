#pragma once
// The lane's envelope around a request: trace header, mode character, session
// key block and encrypted payload; and the session cipher that answers it.
// CRequest::SetRequest and CRequest::EncryptResponse call these with the
// crypto service they fetched.
//
// Threads: each call works on the caller's record; the crypto service is
// thread-safe.

#include "transaction/LibraryStep.h"

#include <string>

class CCryptoService;
class CPeerKeyCache;
class CRequest;

// Reads the envelope of request.RequestText: EnvelopeHeader (the text before
// the first FS, the whole text without one), EnvelopeMode and ResultCode by
// the mode character ("2"/"M" 0, "A" 1, "0" 4005, "1" 4006, "E" 4004, other 2
// with 4010; no FS or no STX: 4010). In mode 0 the key block is cut out and
// the payload decrypted into RequestText; when either fails the record goes to
// mode 2 with 4011. `lastKey` (may be null) is the lane's last unwrapped key
// (core/PeerKeyCache.h).
void ReadEnvelope(CRequest& request, CCryptoService& crypto, CPeerKeyCache* lastKey = nullptr);

// Cuts the first DC1..DC2 block out of message into request.SessionKeyHex
// (and forgets any SessionKey); false when there is no complete block.
bool ExtractSessionKey(CRequest& request, std::string& message);

// Decrypts hex payload with the session key blob of SessionKeyHex and keeps
// the key it unwrapped in SessionKey; false on any failure. The blob is
// unwrapped only when `lastKey` (may be null) does not hold it already.
bool DecryptRequest(CRequest& request, CCryptoService& crypto, const std::string& payloadHex, std::string& plain,
                    CPeerKeyCache* lastKey = nullptr);

// CRequest::EncryptResponse with the given crypto service.
bool EncryptForLane(const CRequest& request, CCryptoService& crypto, std::string& encryptedHex,
                    const std::string& plain);
