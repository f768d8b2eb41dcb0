// The example application's own DLL: it lives next to the program, which imports it by name.
#pragma once

#if defined(BUILDING_GREETING)
#define GREETING_API __declspec(dllexport)
#else
#define GREETING_API __declspec(dllimport)
#endif

extern "C" {
// A greeting that names the DLL's own file, to show where the loader found it.
GREETING_API const wchar_t* GreetingText();
}
