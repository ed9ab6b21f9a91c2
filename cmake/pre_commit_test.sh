#!/usr/bin/env bash
# The guide's plain git pre-commit hook, and the repository's velomark-check hook through the
# pre-commit framework where it is installed, in a real git repository holding the example: a
# commit with a statement that has no ID of its own fails, one of the numbered sources goes in.
# Usage: pre_commit_test.sh VELOMARK SOURCE_DIR
set -euo pipefail
velomark=$(realpath "$1") source_dir=$(realpath "$2")
fail() { echo "pre_commit_test: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$(dirname "$velomark"):$PATH" PRE_COMMIT_HOME="$work/cache"
export GIT_CONFIG_NOSYSTEM=1 HOME="$work" GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.org \
  GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.org

cp -R "$source_dir/examples" "$work/project"
cd "$work/project"
git init -q
# The hook as the guide gives it: the lines of its here-document.
sed -n "/^cat >.git\/hooks\/pre-commit <<'EOF'$/,/^EOF$/p" "$source_dir/doc/guide.md" | sed '1d;$d' >.git/hooks/pre-commit
grep -q 'velomark --check' .git/hooks/pre-commit || fail "no pre-commit hook in the guide"
chmod +x .git/hooks/pre-commit

git add -A
! git commit -qm unnumbered >"$work/log" 2>&1 || fail "the hook let unnumbered statements in"
grep -q 'would get' "$work/log" || { cat "$work/log"; fail "the hook's refusal does not say why"; }
velomark >/dev/null
git add -A
git commit -qm numbered >"$work/log" 2>&1 || { cat "$work/log"; fail "the hook refused the numbered sources"; }
printf 'void sensor_more(void) { __TRACE(0); }\n' >>src/sensor.c
! git commit -qam added >"$work/log" 2>&1 || fail "the hook let a new statement in without its ID"

# The guide's pre-merge-commit hook: a merge whose new statement would get an ID is not committed;
# a run, then git commit, commits it.
git checkout -q src/sensor.c
sed -n "/^cat >.git\/hooks\/pre-merge-commit <<'EOF'$/,/^EOF$/p" "$source_dir/doc/guide.md" | sed '1d;$d' \
  >.git/hooks/pre-merge-commit
grep -q 'velomark --check' .git/hooks/pre-merge-commit || fail "no pre-merge-commit hook in the guide"
chmod +x .git/hooks/pre-merge-commit
git checkout -qb feature
printf 'void sensor_feature(void) { __TRACE(0); }\n' >>src/sensor.c
git -c core.hooksPath=/dev/null commit -qam 'unnumbered, past the hook'
git checkout -q -
printf 'void board_main(void) { }\n' >>src/board.c
git commit -qam 'on the main line' >/dev/null 2>&1
! git merge -q --no-edit feature >"$work/log" 2>&1 || fail "the hook let a merge with a statement without its ID in"
grep -q 'would get' "$work/log" || { cat "$work/log"; fail "the merge hook's refusal does not say why"; }
git rev-parse -q --verify MERGE_HEAD >/dev/null || fail "the refused merge is not left to be committed"
velomark >/dev/null
git add -u
git commit -q --no-edit >"$work/log" 2>&1 || { cat "$work/log"; fail "the numbered merge was not committed"; }
[ "$(git rev-list --count --merges HEAD)" = 1 ] || fail "no merge commit"
velomark --check >/dev/null || fail "the merge commit is not numbered"
rm .git/hooks/pre-merge-commit
printf 'void sensor_more(void) { __TRACE(0); }\n' >>src/sensor.c

if ! command -v pre-commit >/dev/null; then
  echo "pre_commit_test: pre-commit is not installed; its hook was not tried"
  exit 0
fi
if ! git -C "$source_dir" ls-files --error-unmatch .pre-commit-hooks.yaml >/dev/null 2>&1; then
  echo "pre_commit_test: $source_dir does not track .pre-commit-hooks.yaml; the framework's hook was not tried"
  exit 0
fi
try() { pre-commit try-repo "$source_dir" velomark-check --all-files >"$work/log" 2>&1; }
! try || fail "velomark-check passed a statement without its ID"
grep -q 'would get' "$work/log" || { cat "$work/log"; fail "velomark-check does not say why it failed"; }
git checkout -q src/sensor.c
try || { cat "$work/log"; fail "velomark-check failed on the numbered sources"; }

# The guide's configuration, pinned to a commit as it says, installed for merges too.
git checkout -q -b framework
printf 'repos:\n  - repo: %s\n    rev: %s\n    hooks:\n      - id: velomark-check\n' "$source_dir" \
  "$(git -C "$source_dir" rev-parse HEAD)" >.pre-commit-config.yaml
pre-commit install --hook-type pre-merge-commit >"$work/log" 2>&1 || { cat "$work/log"; fail "cannot install"; }
git -c core.hooksPath=/dev/null add .pre-commit-config.yaml
git -c core.hooksPath=/dev/null commit -qm config
git checkout -q -b side
printf 'void sensor_side(void) { __TRACE(0); }\n' >>src/sensor.c
git -c core.hooksPath=/dev/null commit -qam 'unnumbered, past the hooks'
git checkout -q framework
printf 'void board_side(void) { }\n' >>src/board.c
git -c core.hooksPath=/dev/null commit -qam 'on the main line'
! git merge -q --no-edit side >"$work/log" 2>&1 || { cat "$work/log"; fail "velomark-check let the merge in"; }
grep -q 'would get' "$work/log" || { cat "$work/log"; fail "velomark-check does not say why the merge failed"; }
