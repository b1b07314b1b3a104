#!/usr/bin/env bash
# Checks MANIFEST, the list of files that go into the distribution tarball,
# against the files git tracks:
#   - every tracked file the build or the Perl tests need (Makefile.PL and its
#     inc/ helpers, the sources in Ext/, engine/ and codecs/, lib/, t/, xt/,
#     and the top-level documents) is listed in MANIFEST and not skipped;
#   - every other tracked file is either listed or skipped by a pattern of
#     MANIFEST.SKIP, so that nothing new is left out by accident;
#   - every line of MANIFEST names a tracked file, once.
# On failure it prints the lines to add to (or remove from) MANIFEST.
set -euo pipefail
cd "$(dirname "$0")/.."
git rev-parse --is-inside-work-tree >/dev/null 2>&1 \
  || { echo "check-manifest: needs a git checkout (it compares MANIFEST with git's files)" >&2; exit 2; }
git ls-files -z | perl -0 -MExtUtils::Manifest=maniskip -e '
  use strict; use warnings;
  my %tracked = map { ($_ => 1) } grep { -f } map { s{\0\z}{}r } <STDIN>;
  $/ = "\n";    # the list above came NUL-separated; files are read by lines
  my $skipped = maniskip("MANIFEST.SKIP");
  open my $fh, "<", "MANIFEST" or die "check-manifest: cannot read MANIFEST: $!\n";
  my (%listed, @twice);
  while (<$fh>) {
    next if /^\s*(?:#|$)/;
    my ($file) = /^(\S+)/;
    push @twice, $file if $listed{$file}++;
  }
  # What the build and the tests use: a file here that is missing from the
  # tarball breaks `perl Makefile.PL && make && make test` there.
  my $needed = qr{\A(?:(?:Makefile\.PL|MANIFEST|MANIFEST\.SKIP|LICENSE|Changes|README\.md)\z
                      |(?:Ext|engine|codecs|inc|lib|t|xt)/)}x;
  my (@add, @unaccounted, @skipped_needed, @listed_skipped, @untracked, @gone);
  for my $file (sort keys %tracked) {
    if ($listed{$file}) {
      push @listed_skipped, $file if $skipped->($file);
    } elsif ($file =~ $needed) {
      push @add, $file;
      push @skipped_needed, $file if $skipped->($file);
    } elsif (!$skipped->($file)) {
      push @unaccounted, $file;
    }
  }
  for my $file (sort keys %listed) {
    next if $tracked{$file};
    if (-f $file) { push @untracked, $file } else { push @gone, $file }
  }
  my $failed = 0;
  my $report = sub {
    my ($files, $what) = @_;
    return unless @$files;
    $failed = 1;
    print STDERR "check-manifest: $what\n", map { "$_\n" } @$files;
  };
  $report->(\@add, "MANIFEST lacks files the build or the tests need; add these lines to MANIFEST:");
  $report->(\@skipped_needed, "MANIFEST.SKIP matches files the build or the tests need; narrow its patterns so they no longer match:");
  $report->(\@unaccounted, "these tracked files are neither in MANIFEST nor skipped by MANIFEST.SKIP; add each line to MANIFEST (if the tarball needs it) or a pattern for it to MANIFEST.SKIP:");
  $report->(\@listed_skipped, "these MANIFEST lines are also matched by MANIFEST.SKIP; keep one of the two:");
  $report->(\@untracked, "MANIFEST lists files git does not track; git add them (or remove their lines from MANIFEST):");
  $report->(\@gone, "MANIFEST lists files that do not exist; remove these lines from MANIFEST:");
  $report->(\@twice, "MANIFEST lists these files more than once; remove the repeated lines:");
  exit $failed;
'
echo "check-manifest: MANIFEST and MANIFEST.SKIP account for every tracked file"
