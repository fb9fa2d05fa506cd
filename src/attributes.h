// Compiler attributes used across the program, behind short portable names.
//
// Thread safety: compile-time only.
#ifndef QRV_ATTRIBUTES_H_
#define QRV_ATTRIBUTES_H_

// A result the caller must look at: a status, a parsed value, a bool of success.
#define NODISCARD [[nodiscard]]

// Marks a parameter whose referent the returned reference or view points into,
// so the compiler can warn about a view of a temporary.
#if defined(__clang__)
#if __has_attribute(lifetimebound)
#define LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define LIFETIMEBOUND
#endif
#else
#define LIFETIMEBOUND
#endif

#endif // QRV_ATTRIBUTES_H_
