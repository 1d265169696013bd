/*
 * Turns the user of the process token into an SDDL string and lets the system parse that into a
 * security descriptor. Both factories fetch the SID first and add their own access entries, then
 * from_sddl builds the object that owns the descriptor.
 */
#include "platform/windows/current_user_only.h"

#include <sddl.h>

#include <vector>

#include "platform/windows/text.h"

namespace tidewick::platform {

Result<std::wstring> current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Error{os_error_text(::GetLastError())};
  }
  // The first query has no buffer and serves only to learn the size. The SID that User.Sid points
  // to lies inside the buffer, which must therefore outlive the conversion to text.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const BOOL got = ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  // Taken before CloseHandle, which may change the last error.
  const DWORD error = ::GetLastError();
  ::CloseHandle(token);
  if (!got) return Error{os_error_text(error)};

  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return Error{os_error_text(::GetLastError())};
  }
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

Result<CurrentUserOnly> CurrentUserOnly::make() {
  auto sid = current_user_sid();
  if (!sid) return Error{sid.error()};
  // P: nothing inherited from the container; one entry: all access for the user.
  return from_sddl(L"D:P(A;;GA;;;" + *sid + L")");
}

Result<CurrentUserOnly> CurrentUserOnly::make_for_folder() {
  auto sid = current_user_sid();
  if (!sid) return Error{sid.error()};
  // OICI: files and folders made inside inherit each entry.
  return from_sddl(L"D:P(A;OICI;GA;;;" + *sid + L")(A;OICI;GRGX;;;SY)");
}

Result<CurrentUserOnly> CurrentUserOnly::from_sddl(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return Error{os_error_text(::GetLastError())};
  }
  CurrentUserOnly security;
  security.descriptor_.reset(descriptor);
  // This raw pointer stays valid when the object is moved, since descriptor_ hands over the same
  // address.
  security.attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  return security;
}

}  // namespace tidewick::platform
