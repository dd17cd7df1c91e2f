# The one test of a build configured without GoogleTest: it fails, saying why.
message(FATAL_ERROR "GoogleTest was not found when this build folder was configured, so the "
                    "tests were not built. Install it (Debian and Ubuntu: sudo apt-get install "
                    "libgtest-dev) and run the test command again.")
