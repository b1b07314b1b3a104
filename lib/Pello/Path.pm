package Pello::Path;

use 5.010;
use strict;
use warnings;

our $VERSION = '0.01';

# The methods are the module's own (Ext/Pello/path.cpp); a path holds engine
# memory that a new thread must not share.
sub CLONE_SKIP { 1 }

1;
__END__

=head1 NAME

Pello::Path - shapes of lines, curves and arcs, filled and stroked antialiased

=cut
