// Image decoding: any bytes decode or fail cleanly; a decoded image has the pixels its
// size says, and fitting it keeps it within the asked side.
#include "catalogo/imagens.h"
#include "comum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = catalogo::decode_image(fuzz::text(data, size));
  if (!image) {
    (void)catalogo::image_error_message(image.error());
    return 0;
  }
  fuzz::check(image->rgba.size() == size_t{image->width} * image->height * 4,
              "pixel count does not match the size");
  auto fitted = catalogo::fit_image(*image, 32);
  fuzz::check(fitted.width <= 32 && fitted.height <= 32, "fitted image larger than asked");
  return 0;
}
