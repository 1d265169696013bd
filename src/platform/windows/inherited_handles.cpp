/*
 * Builds a process attribute list with room for one attribute on the heap; copies of the object
 * share it, and the last one to go deletes it.
 */
#include "platform/windows/inherited_handles.h"

#include "platform/windows/text.h"

namespace tidewick::platform {

// The list points to the handles' array: both stay in one place until the
// list is deleted.
struct InheritedHandles::List {
  std::vector<HANDLE> handles;
  std::vector<char> storage;
  bool initialized = false;
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  }
  ~List() {
    if (initialized) ::DeleteProcThreadAttributeList(get());
  }
};

InheritedHandles::InheritedHandles(std::unique_ptr<List> list) : list_(std::move(list)) {}

Result<InheritedHandles> InheritedHandles::make(std::vector<HANDLE> handles) {
  auto list = std::make_unique<List>();
  list->handles = std::move(handles);
  // The first call has no buffer, so it is expected to fail and only reports the bytes needed in
  // `size`.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  list->storage.resize(size);
  if (!::InitializeProcThreadAttributeList(list->get(), 1, 0, &size)) {
    return Error{os_error_text(::GetLastError())};
  }
  // Set before the update, so that the destructor deletes the list if that fails, but not one that
  // was never initialized.
  list->initialized = true;
  // The length is in bytes: two 8-byte handles give 16.
  if (!::UpdateProcThreadAttribute(list->get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   list->handles.data(), list->handles.size() * sizeof(HANDLE),
                                   nullptr, nullptr)) {
    return Error{os_error_text(::GetLastError())};
  }
  return InheritedHandles(std::move(list));
}

LPPROC_THREAD_ATTRIBUTE_LIST InheritedHandles::attributes() const { return list_->get(); }

}  // namespace tidewick::platform
