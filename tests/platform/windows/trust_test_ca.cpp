// trust-test-ca PEM: trusts the test CA in the Wine prefix it runs in, for
// tests that run the Launcher itself against servers with test certificates.
#include <cstdio>

#include "test_ca.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust-test-ca PEM\n");
    return 2;
  }
  const std::string error = tidewick::testing::trust_test_ca(argv[1]);
  if (!error.empty()) std::fprintf(stderr, "trust-test-ca: %s\n", error.c_str());
  return error.empty() ? 0 : 1;
}
