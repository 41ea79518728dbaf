/*
 * QUORVANE_API marks what the shared library exports: the C functions of
 * quorvane.h and the supported C++ classes. Everything else in the library is
 * hidden. On Windows it is dllexport while the library itself is built
 * (QUORVANE_BUILDING, set by its build), nothing where the library's objects
 * are linked into a program directly (QUORVANE_STATIC, as for this project's
 * own tests) and dllimport for every other consumer; elsewhere it gives
 * default visibility.
 */
#ifndef QUORVANE_EXPORT_H
#define QUORVANE_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(QUORVANE_BUILDING)
#define QUORVANE_API __declspec(dllexport)
#elif defined(QUORVANE_STATIC)
#define QUORVANE_API
#else
#define QUORVANE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define QUORVANE_API __attribute__((visibility("default")))
#else
#define QUORVANE_API
#endif

#endif
