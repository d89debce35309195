// Setup texts for the translation and generation tests: small builders of
// the elements, over the sample files of the build.
#pragma once

#include <string>
#include <vector>

namespace PFG_GEN {

// Builds setup XML as plain strings, from the inside out: partition texts go into a flash device,
// raw file ids or bitstream ids into an assignment, and the finished sections into one pfg
// document. The builders share no state and do not escape what they are given, so a value with a
// quote or an angle bracket changes the markup. Ids tie the pieces together: an assignment's
// partition_id has to name a partition, and an output's flash_device_id the flash.
inline const std::string KEY128 = "00112233445566778899aabbccddeeff";

inline std::string sample(const std::string& name)
{
    return std::string(PGM_SAMPLE_DIR) + "/" + name;
}

inline std::string wrap(const char* tag, const std::string& inner)
{
    // An empty section is left out altogether, tags included, so a test can pass "" for what its
    // setup does not have.
    if (inner.empty()) return "";
    std::string out = "<";
    out += tag;
    out += '>';
    out += inner;
    out += "</";
    out += tag;
    out += '>';
    return out;
}

inline std::string setup_text(const std::string& mode, const std::string& raw_files, const std::string& assignments,
                              const std::string& bitstreams, const std::string& flash_devices,
                              const std::string& output_files)
{
    return "<pfg version=\"1\">" + (mode.empty() ? "" : "<settings mode=\"" + mode + "\"/>") +
           wrap("raw_files", raw_files) + wrap("assignments", assignments) + wrap("bitstreams", bitstreams) +
           wrap("flash_devices", flash_devices) + wrap("output_files", output_files) + "</pfg>";
}

inline std::string bitstream(const std::string& id, const std::vector<std::string>& paths,
                             const std::string& attributes = "")
{
    std::string text = "<bitstream id=\"" + id + "\">";
    // The same attributes go on each path; a bitstream with two paths cannot give them different
    // ones here.
    for (const std::string& p : paths) text += "<path " + attributes + ">" + p + "</path>";
    return text + "</bitstream>";
}

inline std::string output(const std::string& dir, const std::string& type, const std::string& children,
                          const std::string& attributes = "", const std::string& name = "o")
{
    return "<output_file type=\"" + type + "\" name=\"" + name + "\" directory=\"" + dir + "\" " + attributes + ">" +
           children + "</output_file>";
}

inline std::string partition(const std::string& id, const std::string& s, const std::string& e,
                             const std::string& attributes = "")
{
    return "<partition id=\"" + id + "\" s_addr=\"" + s + "\" e_addr=\"" + e + "\" " + attributes + "/>";
}

inline std::string flash(const std::string& partitions, const std::string& type,
                         const std::string& loader = "<flash_loader>TMB52</flash_loader>")
{
    // The id is fixed to F1, which outputs name in flash_device_id. The loader stands before the
    // flash device, as its sibling.
    return loader + "<flash_device type=\"" + type + "\" id=\"F1\">" + partitions + "</flash_device>";
}

inline std::string assign(const std::string& partition_id, int page, const std::string& child)
{
    return "<assignment partition_id=\"" + partition_id + "\" page=\"" + std::to_string(page) + "\">" + child +
           "</assignment>";
}

}  // namespace PFG_GEN
