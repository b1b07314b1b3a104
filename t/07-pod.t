# The documentation is well-formed POD.
use strict;
use warnings;
use Test::More;
use Pod::Checker;
use FindBin;

for my $file ("$FindBin::Bin/../lib/Pello.pm", "$FindBin::Bin/../lib/Pello/Polygon.pm",
    "$FindBin::Bin/../lib/Pello/Files.pm", "$FindBin::Bin/../lib/Pello/Operations.pm",
    "$FindBin::Bin/../lib/Pello/Photo.pm") {
    my $checker = Pod::Checker->new(-warnings => 1);
    open my $null, '>', \my $report;
    $checker->parse_from_file($file, $null);
    is($checker->num_errors, 0, "$file: no POD errors") or diag $report;
    is($checker->num_warnings, 0, "$file: no POD warnings") or diag $report;
}
done_testing;
