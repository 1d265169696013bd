// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <shobjidl.h>

#include "common/log.h"
#include "platform/windows/text.h"
#include "platform/windows/win32/folder_picker.h"

namespace tidewick::win32 {
namespace {

// The chosen folder, or nothing when the user cancelled or the dialog failed.
std::optional<std::string> ask_for_folder(const std::wstring& title) {
  IFileOpenDialog* dialog = nullptr;
  HRESULT result = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog));
  if (FAILED(result)) {
    log::error("folder picker",
               "cannot be opened: " + platform::os_error_text(static_cast<DWORD>(result)));
    return std::nullopt;
  }
  std::optional<std::string> chosen;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(title.c_str());
  if (SUCCEEDED(dialog->Show(nullptr))) {
    IShellItem* item = nullptr;
    if (SUCCEEDED(dialog->GetResult(&item))) {
      PWSTR path = nullptr;
      if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        chosen = platform::narrow(path);
        ::CoTaskMemFree(path);
      }
      item->Release();
    }
  }
  dialog->Release();
  return chosen;
}

}  // namespace

void Win32FolderPicker::pick_folder(std::string_view title,
                                    std::function<void(std::optional<std::string> path)> done) {
  // The dialog's loop runs inside a task of its own, after pick_folder has
  // returned.
  post_([this, title = platform::widen(title), done = std::move(done)] {
    if (open_) {
      done(std::nullopt);  // a picker is already open: this request changes nothing
      return;
    }
    open_ = true;
    auto chosen = ask_for_folder(title);
    open_ = false;
    done(std::move(chosen));
  });
}

}  // namespace tidewick::win32
