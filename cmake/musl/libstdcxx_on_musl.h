// Read before every source file of the musl build (-include). libstdc++'s configuration for
// GNU/Linux tests the glibc version with __GLIBC_PREREQ, which musl does not define; musl offers
// what the recent glibc versions do that these tests look for.
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 1
#endif
