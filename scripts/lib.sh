# Shared by the README commands: Debian packages and the Release build.
# shellcheck shell=bash

KEM19_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The build trees are CMakePresets.json's: build (release), build/asan (sanitize), build/tsan.
KEM19_BUILD=$KEM19_ROOT/build
# Every core for building and for running tests, as the presets leave it to the machine.
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc)
CTEST_PARALLEL_LEVEL=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

KEM19_PACKAGES=(
    cmake ninja-build g++ pkg-config ccache patch
    # JACK's headers, for the Standalone's JACK support (the library is loaded at run time).
    libjack-jackd2-dev
    # GTK 3, for the LV2 panel's GTK 3 binary (hosts without suil's X11 embedding).
    libgtk-3-dev
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev libsoxr-dev libsndfile1-dev
    libgtest-dev libbenchmark-dev
    fonts-dejavu-core
    python3-numpy python3-pil
    # Third-party validators and hosts the tests run the built plug-ins in.
    sordi lilv-utils lv2-dev jalv jackd2 jack-tools ardour audacity ffmpeg python3-soundfile
    gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad
    # The daemon and pw-cli, pw-link, pw-cat: a private PipeWire runs the shipped filter-chain config.
    pipewire-bin
    # A private X display with a window manager, for hosts that show the panel.
    xvfb openbox xdotool x11-utils imagemagick
    # The manual page is made from --help; the package is checked as Debian checks its own.
    help2man lintian dpkg-dev
)

# The Windows build: cross compilers, mingw's zlib, Wine to test under, NSIS to package.
KEM19_WINDOWS_PACKAGES=(
    cmake ninja-build ccache patch juce-modules-source dpkg-dev
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev binutils-mingw-w64-x86-64
    wine64 nsis zip
    xvfb openbox xdotool imagemagick python3-numpy python3-soundfile
)

# Installs only what is missing, so a ready machine pays one dpkg query.
kem19_install_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing Debian packages: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    # Another apt (a fresh machine's own updates) is waited for, not failed on.
    local wait=(-o DPkg::Lock::Timeout=600)
    "${sudo[@]}" apt-get "${wait[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The release tree; arguments are added to its configuration.
kem19_build() {
    (cd "$KEM19_ROOT" && cmake --preset release "$@" >/dev/null && cmake --build --preset release)
}

# Only these targets of the release tree, for what runs or installs them.
kem19_build_targets() {
    (cd "$KEM19_ROOT" && cmake --preset release >/dev/null && cmake --build --preset release --target "$@")
}
