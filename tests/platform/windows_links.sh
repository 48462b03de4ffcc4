#!/bin/sh
# Makes the layouts of the Windows test WindowsLinks.* in FOLDER, for a cross build whose
# tests run under wine: wine 8 makes no links through the Windows calls (its
# CreateSymbolicLinkW makes nothing, FSCTL_SET_REPARSE_POINT is not supported), but shows
# a Unix symbolic link to a folder as a link in the folder's listing. Each layout holds
# dest/, the destination, and outside/ with kept.txt, which nothing may change.
#
#   windows_links.sh FOLDER
set -eu
base=$1
rm -rf "$base"
for layout in junction deep-junction folder-link file-link root; do
  mkdir -p "$base/$layout/dest" "$base/$layout/outside"
  printf kept >"$base/$layout/outside/kept.txt"
done
ln -s ../outside "$base/junction/dest/j"
mkdir "$base/deep-junction/dest/a"
ln -s ../../outside "$base/deep-junction/dest/a/j"
ln -s ../outside "$base/folder-link/dest/s"
ln -s ../outside/kept.txt "$base/file-link/dest/kept.txt"
rmdir "$base/root/dest"
ln -s outside "$base/root/dest"
