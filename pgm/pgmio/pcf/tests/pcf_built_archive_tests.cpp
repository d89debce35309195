// The record archives built for the shipped device database: each holds the
// whole records of its text source, and what the programming-record file
// carries is the same whether it is read from the archive or from the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pcf_persist_fixture.h"
#include "pcfgen_text.h"
#include "pgm_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace PCF_PERSIST_TEST;
using PGM_TEST::EnvOverride;
using PGM_TEST::MessageCapture;

// Collects the .txt files of the source directory. Directory iteration has no fixed order, so the
// paths are sorted to make each run visit them alike.
std::vector<fs::path> text_sources()
{
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(PGM_PCF_SOURCE_DIR))
        if (entry.path().extension() == ".txt") sources.push_back(entry.path());
    std::sort(sources.begin(), sources.end());
    return sources;
}

// The part of a record that a programming-record file carries.
void expect_same_file_part(const PGMIO_PCF_FILE_INFO& file, const PGMIO_PCF_FILE_INFO& archive,
                           const std::string& where)
{
    // Starts as a default record and takes over only the counts, flags and pointers that the file
    // format carries. Whatever else the archive record holds stays at its default in this copy, so
    // equals() also requires the record read from the file to have defaults there.
    PGMIO_PCF_FILE_INFO part;
    part.m_n_fields = archive.m_n_fields;
    part.m_n_sid_values = archive.m_n_sid_values;
    part.m_n_exceptions = archive.m_n_exceptions;
    part.m_n_jedec_fields = archive.m_n_jedec_fields;
    part.m_sid_length = archive.m_sid_length;
    part.m_sequence_length = archive.m_sequence_length;
    part.m_flags = archive.m_flags;
    part.m_data_fields = archive.m_data_fields;
    part.m_sid_values = archive.m_sid_values;
    part.m_parameters = archive.m_parameters;
    part.m_exception_list = archive.m_exception_list;
    part.m_jedec_list = archive.m_jedec_list;
    part.m_sequence = archive.m_sequence;
    // Must stay a non-fatal check: an ASSERT would return here on a mismatch, and the copy would
    // be destroyed while still pointing at the archive record's lists and arrays.
    EXPECT_TRUE(file.equals(part)) << where;
    // Borrowed for the comparison only.
    part.m_data_fields = nullptr;
    part.m_sid_values = nullptr;
    part.m_parameters = nullptr;
    part.m_exception_list = nullptr;
    part.m_jedec_list = nullptr;
    part.m_sequence = nullptr;
}

TEST(PcfBuiltArchive, EveryDeviceReadsTheSameFromArchiveAndFile)
{
    // Stays in force until the test ends, so both reads of every source use the built database.
    EnvOverride devdb("BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR);
    const auto sources = text_sources();
    // With no sources the loop would not run and the test would pass without comparing anything.
    ASSERT_FALSE(sources.empty());
    for (const fs::path& source : sources) {
        // The stem links the three forms: a source abc.txt has the archive abc_pcf.ddb and is read
        // under the name abc.
        const std::string name = source.stem().string();
        ASSERT_TRUE(fs::exists(std::string(PGM_BUILT_PCF_DIR) + "/" + name + "_pcf.ddb")) << name;
        std::vector<PCFGEN_RECORD> text;
        std::string error;
        ASSERT_TRUE(PCFGEN_TEXT::parse_file(source.string(), text, error)) << error;

        // Made anew for each source, so the check for messages after the comparisons covers both
        // reads of this name alone.
        MessageCapture capture;
        PGMIO_PCF_ENTRY* entry = nullptr;
        ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf(name, &entry)) << name << capture.dump();
        PGMIO_PCF_DATA_SERVER::end_read();
        ASSERT_TRUE(entry->has_records()) << name;
        PGMIO_PCF_FILE_INFO_LIST* from_file = nullptr;
        ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::read_from_file(name, true, &from_file)) << name;
        ASSERT_NE(from_file, nullptr) << name;

        const PGMIO_PCF_FILE_INFO_LIST& archive = *entry->m_file_info;
        // Both sizes are fatal checks because the loop below indexes all three lists by the text's
        // count.
        ASSERT_EQ(archive.size(), text.size()) << name;
        ASSERT_EQ(from_file->size(), text.size()) << name;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::string where = name + " record " + std::to_string(i);
            expect_same_record(*archive[i], *text[i].info, where + " (archive against text)");
            expect_same_file_part(*from_file->at(i), *archive[i], where + " (file against archive)");
        }
        EXPECT_TRUE(capture.messages().empty()) << capture.dump();
        pgmio_delete_pcf_file_info_list(from_file);
        // Deleted only after the loop, since archive refers to the list inside this entry.
        delete entry;
        PCFGEN_TEXT::release(text);
    }
}

}  // namespace
