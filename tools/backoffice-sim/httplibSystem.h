#pragma once
// cpp-httplib seen as a system header, so that its own warnings do not fail our -Werror build.
#pragma GCC system_header

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
