// The address schemes this library connects to, for the device block's
// failure lines and for whatever offers addresses before a device is made.
#pragma once

// True when the URL starts with a scheme a path of this library connects to;
// the others are recognised at most, and a device on them can only fail.
// Compared byte by byte, case included.
bool url_scheme_served(const char* url);
