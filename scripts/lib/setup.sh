# Shared set-up for scripts/run and scripts/test: installs what this machine lacks.
# Sourced, not run.

VELMIO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Debian packages the build, the desktop program, the browser tests, the fuzzing (clang), the
# Windows cross build (mingw-w64, tested under Wine) and the C++ format check need.
VELMIO_DEBIAN_PACKAGES=(
  build-essential cmake pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev libsodium-dev libcurl4-openssl-dev
  nlohmann-json3-dev libzip-dev libgtest-dev libgmock-dev
  libssl-dev openssl xvfb xauth minisign chromium webkit2gtk-driver fonts-noto-color-emoji
  clang-14 libclang-rt-14-dev clang-format-14
  g++-mingw-w64-x86-64-posix wine64
)

log() { printf '==> %s\n' "$*" >&2; }

ensure_debian_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  # One installer at a time: several checkouts of the project may set up at once on one machine.
  (
    flock 9
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
  ) 9>/tmp/velmio-apt.lock
}

# npm ci only when the lock file changed since the last install, so repeated runs stay quick.
ensure_npm_packages() {
  local dir="$1"
  local stamp="$dir/node_modules/.velmio-lock-stamp"
  if [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then
    return 0
  fi
  log "installing npm packages in ${dir#$VELMIO_ROOT/}"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) </dev/null
  cp "$dir/package-lock.json" "$stamp"
}

# Configures and builds the C++ tree into build/.
build_native() {
  local extra=("$@")
  cmake -S "$VELMIO_ROOT" -B "$VELMIO_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
  cmake --build "$VELMIO_ROOT/build" -j "$(nproc)"
}

# Configures and builds the fuzz targets into build-fuzz/, with clang and the sanitizers.
build_fuzz() {
  cmake -S "$VELMIO_ROOT" -B "$VELMIO_ROOT/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVELMIO_FUZZ=ON >/dev/null
  cmake --build "$VELMIO_ROOT/build-fuzz" -j "$(nproc)" --target velmio_fuzz_targets
}

# Cross-builds the Windows code paths into build-windows/ with mingw-w64 and runs their tests
# under Wine, in a prefix inside that build (made on the first run).
test_windows() {
  local dir="$VELMIO_ROOT/build-windows" status=0
  cmake -S "$VELMIO_ROOT/windows" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
  (cd "$dir" && ctest --output-on-failure --no-tests=error) || status=$?
  # Wine's server for the prefix would linger a few seconds after the last program; end it now.
  WINEPREFIX="$dir/wine-prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  return "$status"
}
