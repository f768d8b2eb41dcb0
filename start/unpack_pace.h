// Called as each entry's file is looked at during an unpack. The launcher's own does nothing; a
// test launcher links a definition of its own in its place (an object file defines it before the
// launcher's library is searched) to make an unpack as slow as a large application's, so that the
// progress display can be seen without carrying hundreds of megabytes.
#pragma once

void PaceUnpack();
