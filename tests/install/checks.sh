# Named checks for the install tests, sourced by them: check WHAT COMMAND... runs the command and counts its
# outcome; finish prints the count and fails when a check failed.
passed=0 failures=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
        passed=$((passed + 1))
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
finish() {
    echo "$passed passed, $failures failed"
    [ "$failures" -eq 0 ]
}
