// The stand-in element of a flash-based device whose programming object
// file is programmed in speed mode: its speed-mode image, configured first.
#pragma once

#include <memory>
#include <string>

class PGM_CHAIN_ELEMENT;

// Whether a writer in speed mode programs the element through a speed-mode
// image (a flash-based device that has one); its path into path.
bool pgmio_jam_speed_mode_image(bool speed_mode, const PGM_CHAIN_ELEMENT& element, std::string& path);

// An element of the device on the image at path, with the operation mask
// and position of element and its bitstream list built (the device table
// and the configuration data count that list); null, with the reason
// posted, when the image cannot be loaded or built.
std::unique_ptr<PGM_CHAIN_ELEMENT> pgmio_jam_speed_mode_element(const PGM_CHAIN_ELEMENT& element,
                                                                const std::string& path);
