# Shared steps of tools/run, tools/test and tools/bench: install what is missing,
# configure and build one of the build trees.
set -euo pipefail

QX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QX_JOBS=${QX_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Build trees in other folders share compiled objects through ccache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$QX_ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

qx_install_packages() {
    local wanted missing=()
    wanted=$(grep -v '^\s*#' "$QX_ROOT/tools/packages" | grep -v '^\s*$')
    for p in $wanted; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# qx_build <tree> <cmake options...>: configure (once) and build with every core.
qx_build() {
    local tree=$1; shift
    local dir="$QX_ROOT/build/$tree"
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$QX_ROOT" -B "$dir" -G Ninja "$@"
    fi
    cmake --build "$dir" -j "$QX_JOBS"
}
