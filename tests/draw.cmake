# The anti-aliasing test compares with cairo's rendering of the same shapes
# (Debian's libcairo2-dev, a test-only dependency).
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(test_antialias PRIVATE PkgConfig::CAIRO)
