package Pello;

use 5.010;
use strict;
use warnings;

our $VERSION = '0.01';

require XSLoader;
XSLoader::load('Pello', $VERSION);

# Image objects hold the address of a record that belongs to one interpreter;
# a new thread must not copy them (both copies would free the record).
sub Pello::Image::CLONE_SKIP { 1 }
sub Pello::Font::CLONE_SKIP  { 1 }

1;
__END__

=head1 NAME

Pello - palette images of up to 256 colours: drawing, GIF and more

=cut
