// The SDK includes "EventToken.h"; Debian's mingw-w64 headers spell it in lower case.
#include <eventtoken.h>
