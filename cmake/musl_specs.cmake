# Where Debian's musl-tools keeps the gcc specs file that puts musl's headers and libraries in
# place of glibc's: read by the musl toolchain, and by the release build to see whether musl is
# there for the tarball.
set(Q_MUSL_SPECS /usr/lib/x86_64-linux-musl/musl-gcc.specs CACHE FILEPATH "musl's specs file for gcc")
