# Sourced by the Windows scripts: host_boxsim gives a host boxsim, the Linux
# test equipment, in $boxsim: $BOXSIM when set, else built in build/winhost
# (no windows, no tests) with the Linux qirtool beside it.
# Needs $root (the checkout) and $jobs.
host_boxsim() {
  boxsim=${BOXSIM:-}
  [ -n "$boxsim" ] && return 0
  cmake -S "$root" -B "$root/build/winhost" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DQIR_BUILD_GUI=OFF -DQIR_BUILD_TESTS=OFF -DQIR_BUILD_BENCH=OFF >/dev/null
  cmake --build "$root/build/winhost" -j "$jobs" --target boxsim qirtool
  boxsim=$root/build/winhost/bin/boxsim
}
