# Sourced by the scripts that build with Clang (the sanitizer build, the fuzz
# run): ensure_clang installs Debian's clang and its sanitizer and libFuzzer
# runtimes with apt-get where they are missing (as root), else fails.
ensure_clang() {
  if command -v clang++ >/dev/null 2>&1 &&
     [ -e "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ] &&
     [ -e "$(clang++ -print-file-name=libclang_rt.asan-x86_64.so 2>/dev/null)" ]; then
    return 0
  fi
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    local packages=(clang libclang-rt-14-dev)
    echo "installing the Debian packages ${packages[*]} (clang with its sanitizer and libFuzzer runtimes) with apt-get"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
  else
    echo "clang with its sanitizer and libFuzzer runtimes is needed (Debian: clang libclang-rt-14-dev)" >&2
    return 1
  fi
}
