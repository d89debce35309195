// The files a conversion run writes under one name stem, removed when the
// run fails after some were written: the regular files of the stem's folder
// whose names begin with the stem are noted when the object is made; unless
// keep() is called, its end removes those that are new since, or that
// replace a noted one (the writers rename a complete file into place, so a
// rewritten file is a new one). Files the run did not write are left alone.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class PGMIO_RUN_OUTPUTS {
public:
    // stem: the full path of the outputs without what follows the stem
    // ("/dir/design.periph" for design.periph.pof, design.periph.map ...).
    explicit PGMIO_RUN_OUTPUTS(const std::string& stem)
    {
        const std::filesystem::path path(stem);
        m_folder = path.parent_path().string();
        m_prefix = path.filename().string();
        for_each_file([this](const std::string& file, const struct stat& info) {
            m_before[file] = {info.st_dev, info.st_ino};
        });
    }

    ~PGMIO_RUN_OUTPUTS()
    {
        if (!m_kept) remove_written();
    }
    PGMIO_RUN_OUTPUTS(const PGMIO_RUN_OUTPUTS&) = delete;
    PGMIO_RUN_OUTPUTS& operator=(const PGMIO_RUN_OUTPUTS&) = delete;

    // The run succeeded: its files stay.
    void keep() { m_kept = true; }

private:
    void remove_written() const
    {
        std::vector<std::string> written;
        for_each_file([this, &written](const std::string& file, const struct stat& info) {
            const auto it = m_before.find(file);
            if (it == m_before.end() || it->second != std::make_pair(info.st_dev, info.st_ino)) written.push_back(file);
        });
        for (const std::string& file : written) ::unlink(file.c_str());
    }

    template <class VISIT>
    void for_each_file(VISIT visit) const
    {
        std::error_code error;
        for (std::filesystem::directory_iterator it(m_folder.empty() ? "." : m_folder, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            struct stat info;
            if (name.compare(0, m_prefix.size(), m_prefix) != 0 || ::stat(it->path().c_str(), &info) != 0 ||
                !S_ISREG(info.st_mode))
                continue;
            visit(it->path().string(), info);
        }
    }

    std::string m_folder;
    std::string m_prefix;
    std::map<std::string, std::pair<dev_t, ino_t>> m_before;
    bool m_kept = false;
};
