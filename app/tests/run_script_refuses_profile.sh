#!/usr/bin/env bash
# scripts/run.sh with a named profile that is missing, or is a directory,
# stops with status 1 and a message naming it, before it installs, builds or
# runs anything (it would print its first step otherwise).
set -u
run=$1
for profile in /nonexistent/kiv-profile.xml /; do
  out=$(FASTRTPS_DEFAULT_PROFILES_FILE=$profile "$run" 2>&1)
  status=$?
  if [ "$status" -ne 1 ]; then
    echo "profile $profile: status $status, expected 1: $out"
    exit 1
  fi
  if [ "$out" != "FASTRTPS_DEFAULT_PROFILES_FILE names \"$profile\", which is not a readable file." ]; then
    echo "profile $profile: unexpected output: $out"
    exit 1
  fi
done
echo "refused"
