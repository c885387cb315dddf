#!/usr/bin/env bash
# vexkm build driver.
#   ./build.sh demo          install missing packages (as root), build, run the quickstart
#   ./build.sh test          install, build twice (plain and ASan+UBSan), run every test
#   ./build.sh build         install and build the plain configuration only
#   ./build.sh tsan          build with ThreadSanitizer, run the tests labelled concurrency
#   ./build.sh bench         build and run the benchmarks
#   ./build.sh fuzz SECONDS  build the libFuzzer targets with clang and run each for SECONDS
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}

# Debian packages the build and the tests need.
PACKAGES=(
  g++ cmake make pkg-config git
  libssl-dev openssl
  libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev libbenchmark-dev
  libp11-kit-dev softhsm2 opensc
  libldap2-dev slapd ldap-utils
  libnss3-tools
  clang libclang-rt-14-dev
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "build.sh: missing packages (run as root to install): ${missing[*]}" >&2
    return 0
  fi
  echo "build.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # slapd must not configure a directory of its own during installation.
  echo "slapd slapd/no_configuration boolean true" | debconf-set-selections 2>/dev/null || true
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_build() {   # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

run_tests() {          # dir
  (cd "$1" && ctest --output-on-failure -j "$JOBS" --timeout 900)
}

cmd=${1:-test}
case "$cmd" in
  demo)
    install_packages
    # Only the library and the program the demo runs, not the tests.
    cmake -S "$ROOT" -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXKM_WERROR=OFF >/dev/null
    cmake --build build/release -j "$JOBS" --target quickstart
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    (cd "$scratch" && "$ROOT/build/release/examples/quickstart" "$scratch")
    ;;
  build)
    install_packages
    configure_build build/release -DVEXKM_WERROR=OFF
    ;;
  test)
    install_packages
    # The test build is the one that holds the code to a warning-free state.
    configure_build build/release -DVEXKM_WERROR=ON
    run_tests build/release
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    configure_build build/asan -DVEXKM_SANITIZE=ON -DVEXKM_BENCH=OFF
    run_tests build/asan
    ;;
  tsan)
    install_packages
    # Reports in our own code are never suppressed; tests/tsan.supp holds
    # only third-party false positives, each with its reason.
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp}
    configure_build build/tsan -DVEXKM_TSAN=ON -DVEXKM_BENCH=OFF
    (cd build/tsan && ctest --output-on-failure -j "$JOBS" --timeout 900 -L concurrency)
    ;;
  bench)
    install_packages
    configure_build build/release -DVEXKM_WERROR=OFF
    for b in build/release/bench/*_bench; do [ -x "$b" ] && "$b"; done
    # The same data set in NSS, openssl and vexkm, timed side by side: 10,000
    # certificates unless VEXKM_PEER_CERTS asks for fewer.
    python3 bench/peers/peers.py build/release
    ;;
  fuzz)
    secs=${2:-60}
    install_packages
    configure_build build/fuzz -DVEXKM_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    # Every target runs even after one has a finding; the command fails at
    # the end when any did. Findings are kept in build/fuzz/findings/.
    findings="$ROOT/build/fuzz/findings"; failed=(); ran=0
    mkdir -p "$findings"
    for f in build/fuzz/fuzz/fuzz_*; do
      [ -x "$f" ] || continue
      name=$(basename "$f"); name=${name#fuzz_}
      corpus="$ROOT/fuzz/corpus/$name"; work="build/fuzz/corpus-$name"
      mkdir -p "$work"
      [ -d "$corpus" ] && cp -n "$corpus"/* "$work"/ 2>/dev/null || true
      echo "== fuzz $name for ${secs}s"; ran=$((ran + 1))
      "$f" -max_total_time="$secs" -timeout=10 -artifact_prefix="$findings/$name-" "$work" ||
        failed+=("$name")
    done
    [ "$ran" -gt 0 ] || { echo "build.sh: no fuzz targets were built" >&2; exit 1; }
    if [ ${#failed[@]} -ne 0 ]; then
      echo "build.sh: fuzz findings in: ${failed[*]} (see $findings)" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 demo|test|build|tsan|bench|fuzz [SECONDS]" >&2; exit 2 ;;
esac
