/*
 * QUORVANE_API marks what the shared library exports: the C functions of
 * quorvane.h and the supported C++ classes. Everything else in the library is
 * hidden. On Windows it is dllexport while the library itself is built
 * (QUORVANE_BUILDING, set by its build), nothing for the internal static
 * library (QUORVANE_STATIC) and dllimport for every consumer; elsewhere it
 * gives default visibility.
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
