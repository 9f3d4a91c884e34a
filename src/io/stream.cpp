// Out-of-line destructor of the byte-stream interface (anchors its virtual table here).
#include "io/stream.h"

Stream::~Stream() = default;
