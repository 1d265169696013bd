// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <wincrypt.h>

#include "support/test_app.h"
#include "test_ca.h"

namespace tidewick::testing {

// Returns an empty string on success, otherwise a message for the test to show.
std::string trust_test_ca(const std::string& pem_file) {
  const std::string pem = read_file(pem_file);
  DWORD size = 0;
  // With no buffer this call only reports the size needed, and it fails when the text has no PEM
  // header and footer around its base64.
  if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr)) {
    return pem_file + " holds no certificate";
  }
  std::string der(size, '\0');
  ::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  // This is the machine-wide store, so the CA stays trusted after the process ends, and changing
  // it needs administrator rights.
  const HCERTSTORE root =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!root) return "the root store cannot be opened";
  const bool added = ::CertAddEncodedCertificateToStore(
      root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  ::CertCloseStore(root, 0);
  return added ? std::string() : "the test CA cannot be added to the root store";
}

}  // namespace tidewick::testing
