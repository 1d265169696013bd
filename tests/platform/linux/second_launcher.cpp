// A second Launcher, as far as its HTTPS helper goes: it takes its own
// helper at its start as the Launcher does, says "held", then makes one
// request for each line on its input and writes the answer's body, or the
// error, as one line.
#include <fcntl.h>

#include <iostream>
#include <string>

#include "platform/linux/https_helper_client.h"
#include "ports/https_client.h"

int main() {
  // Descriptors opened without close-on-exec, below and above the held
  // helper's: the helper is to get neither.
  (void)::open("/dev/null", O_RDONLY);
  (void)tidewick::platform::own_https_helper();
  (void)::open("/dev/null", O_RDONLY);
  std::cout << "held" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    tidewick::platform::HttpRequest request;
    request.url = "http://127.0.0.1:9/";
    std::string body;
    auto status = tidewick::platform::http_download(request, [&](std::string_view piece) {
      body.append(piece);
      return true;
    });
    std::cout << (status ? body : "error: " + status.error()) << std::endl;
  }
  return 0;
}
