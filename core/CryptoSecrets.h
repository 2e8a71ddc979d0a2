#pragma once
// The scrambled texts from which the crypto service assembles its key
// material at run time (see MaskSelect): the two lane-login key texts and the
// provisioning key text with their masks, the two texts of the card readers'
// base derivation key with theirs, and the key container's name; and
// MaskSelect, which turns a masked text into the text it stands for.
//
// The values are fixed: every lane and the provisioning service hold keys
// derived from the same texts, and the card readers were loaded from the same
// base derivation key. Never log, print or store what is built from them.
// Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/SecretBytes.h"

struct CMaskedText {
  std::string_view text;
  std::span<const uint8_t> mask;  // as many bytes as text has characters
};

// The characters of text whose mask byte is not 1, in order. A character
// without a mask byte is dropped.
std::string MaskSelect(std::string_view text, std::span<const uint8_t> mask);
// The same selection for key material: the text a masked key text stands
// for, in a buffer that cleanses itself.
platform::CSecretBytes SelectSecret(const CMaskedText& masked);

CMaskedText ClientKeyAText();
CMaskedText ClientKeyBText();
CMaskedText ProvisioningKeyText();
CMaskedText FirstBdkText();
CMaskedText SecondBdkText();

// "Pellmoor" followed by the product GUID in braces.
std::string KeyContainerName();
