// The Python module: delvaro.scan() and delvaro.scan_bytes() return the finds as objects with the
// fields of the JSON listing; a find saves itself. The scans run without the interpreter lock, so
// that threads scan at the same time.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "delvaro/delvaro.h"

namespace py = pybind11;
namespace dl = delvaro::lib;

namespace {

// A find, and the bytes it was found in when they were no file: it saves from them.
struct PyFind {
    dl::Find find;
    // Holding this reference keeps the scanned object alive as long as the find, so save() still
    // has its bytes after the caller has dropped them.
    py::object source;  // None for a find in a file
};

// The keyword arguments of scan() and scan_bytes(), as the library's filter and mode.
struct Keywords {
    std::optional<std::vector<std::string>> types;
    bool excludeTypes = false;
    std::optional<std::string> minConfidence;  // none: the library's default
    int64_t windowStart = 0;
    std::optional<int64_t> windowLength;
    bool extended = false;
    std::optional<std::string> custom;
    int64_t customOffset = 0;
    bool nested = false;
    int depth = 3;
    std::optional<int64_t> maxUnpacked;  // none: the library's default
    std::optional<int64_t> maxRatio;

    dl::ScanOptions Options() const {
        dl::ScanOptions options;
        if (types) options.types = *types;
        options.excludeTypes = excludeTypes;
        if (minConfidence) {
            const std::optional<dl::Confidence> level = dl::ParseConfidence(*minConfidence);
            if (!level) throw dl::Error("min_confidence takes high, medium or low");
            options.minConfidence = *level;
        }
        options.windowStart = windowStart;
        options.windowLength = windowLength.value_or(-1);
        options.nested = nested;
        options.depth = depth;
        if (maxUnpacked) options.maxUnpacked = *maxUnpacked;
        if (maxRatio) options.maxRatio = *maxRatio;
        if (extended) options.mode.kind = dl::ScanMode::Kind::Extended;
        if (custom) {
            if (extended) throw dl::Error("a custom search and the extended search cannot be combined");
            options.mode.kind = dl::ScanMode::Kind::Custom;
            options.mode.customText = *custom;
            options.mode.customOffset = customOffset;
        }
        return options;
    }
};

// Copies a Python reference into each find, which changes its reference count, so the caller must
// hold the interpreter lock. The finds themselves are moved, not copied.
std::vector<PyFind> Wrapped(std::vector<dl::Find> finds, const py::object& source) {
    std::vector<PyFind> wrapped;
    wrapped.reserve(finds.size());
    for (dl::Find& find : finds) wrapped.push_back(PyFind{std::move(find), source});
    return wrapped;
}

// A path as the system takes it: str (undecodable bytes as surrogates), bytes or os.PathLike.
// A NUL would end it early for the system, as open() refuses it.
std::string PathOf(const py::object& path) {
    std::string encoded = py::bytes(py::module_::import("os").attr("fsencode")(path));
    if (encoded.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return encoded;
}

// A path as Python shows the system's: undecodable bytes kept as surrogates.
py::str PathText(const std::string& path) {
    // The decoding call returns a new reference, which the py::str takes over; borrowing it
    // instead would leak one string at each call.
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

// Text taken from the scanned data (a member's name), which need not be UTF-8: bytes that are not
// stand as U+FFFD, as in the program's JSON listing.
py::str DataText(const std::string& text) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// A buffer held for a scan or a save, its bytes in one piece in C order. A view whose items lie
// apart, backwards or out of C order (memoryview(b)[::2], a transposed array) is copied first as
// tobytes() gives its items: its pointer and length alone would read other bytes than it holds,
// or bytes past it. Made and ended with the interpreter lock held.
class HeldBytes {
public:
    explicit HeldBytes(const py::object& data) {
        Take(data);
        if (PyBuffer_IsContiguous(&view_, 'C')) {
            owner_ = data;
            return;
        }
        PyBuffer_Release(&view_);
        held_ = false;
        owner_ = py::memoryview(data).attr("tobytes")();
        Take(owner_);
    }
    ~HeldBytes() {
        if (held_) PyBuffer_Release(&view_);
    }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    std::span<const std::byte> Bytes() const {
        return {static_cast<const std::byte*>(view_.buf), static_cast<size_t>(view_.len)};
    }
    // What the bytes are of: the data, or the copy of it; the finds save from it.
    const py::object& Owner() const { return owner_; }

private:
    void Take(const py::object& data) {
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_FULL_RO) != 0) {
            throw py::error_already_set();
        }
        held_ = true;
    }

    Py_buffer view_{};
    bool held_ = false;
    py::object owner_;
};

// Ctrl-C for a scan or a save run from the main thread, whose signal handlers Python runs there
// alone: the library's stop takes the interpreter lock at most every 50 ms to run them, and a
// handler's exception (KeyboardInterrupt) ends the work and is raised once it has stopped.
// Scans in other threads are asked nothing, so that they never wait for the lock.
class SignalWatch {
public:
    SignalWatch() {
        const py::module_ threading = py::module_::import("threading");
        inMainThread_ = threading.attr("current_thread")().is(threading.attr("main_thread")());
    }

    dl::StopQuery Query() {
        if (!inMainThread_) return {};
        return [this] { return Heard(); };
    }

    // Runs the work without the interpreter lock; a handler's exception is raised in place of
    // the library's report of the stop.
    template <class Work>
    void Unlocked(Work work) {
        try {
            py::gil_scoped_release unlocked;
            work();
        } catch (const dl::Error&) {
            RaiseHeard();
            throw;
        }
        RaiseHeard();
    }

private:
    bool Heard() {
        const auto now = std::chrono::steady_clock::now();
        if (heard_ || now < next_) return heard_.has_value();
        next_ = now + std::chrono::milliseconds(50);
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() == 0) return false;
        heard_.emplace();  // takes the handler's exception
        return true;
    }
    void RaiseHeard() {
        if (heard_) throw *heard_;
    }

    bool inMainThread_ = false;
    std::chrono::steady_clock::time_point next_{};
    std::optional<py::error_already_set> heard_;
};

// The chain of a find inside compressed data as the JSON listing gives it: a dict a link,
// outermost first, its member only where the stream has one.
py::list Within(const PyFind& self) {
    py::list links;
    for (const dl::WithinLink& link : self.find.within) {
        py::dict d;
        d["offset"] = link.offset;
        d["format"] = link.format;
        if (!link.member.empty()) d["member"] = DataText(link.member);
        links.append(d);
    }
    return links;
}

// The fields and their order as a line of `delvar --list --json` has them.
py::dict AsDict(const PyFind& self) {
    py::dict d;
    for (const dl::FindField& field : dl::FindFields(self.find)) {
        d[py::str(field.key)] = std::visit(
            [](const auto& value) -> py::object {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::nullptr_t>) {
                    return py::none();
                } else {
                    return py::cast(value);
                }
            },
            field.value);
    }
    if (!self.find.within.empty()) d["within"] = Within(self);
    return d;
}

// The Find class: the JSON listing's fields, as_dict() and save().
void BindFind(py::module_& m) {
    py::class_<PyFind>(m, "Find", "A file found inside another, with the JSON listing's fields.")
        .def_property_readonly("file", [](const PyFind& s) { return PathText(s.find.file); })
        .def_property_readonly("offset", [](const PyFind& s) { return s.find.offset; })
        .def_property_readonly("length", [](const PyFind& s) { return s.find.length; })
        .def_property_readonly("type", [](const PyFind& s) { return s.find.type; })
        .def_property_readonly("label", [](const PyFind& s) { return s.find.label; })
        .def_property_readonly("format", [](const PyFind& s) { return s.find.label; })
        .def_property_readonly("extension", [](const PyFind& s) { return s.find.extension; })
        .def_property_readonly("ext", [](const PyFind& s) { return s.find.extension; })
        .def_property_readonly("detail", [](const PyFind& s) { return s.find.detail; })
        .def_property_readonly("confidence",
                               [](const PyFind& s) { return dl::ConfidenceName(s.find.confidence); })
        .def_property_readonly("reason", [](const PyFind& s) { return s.find.reason; })
        .def_property_readonly("inside", [](const PyFind& s) { return s.find.inside; },
                               "The offset of the find this one lies inside; None for none.")
        .def_property_readonly("within", &Within,
                               "Inside compressed data, the way there from the scanned data, "
                               "outermost first: a dict of offset, format and member a step; "
                               "empty for a find in the data as it lies.")
        .def("as_dict", &AsDict, "The find as a line of the JSON listing holds it.")
        .def(
            "save",
            [](const PyFind& self, const py::object& folder) -> py::str {
                const std::string path = PathOf(folder);
                SignalWatch watch;
                const dl::StopQuery stop = watch.Query();
                std::string saved;
                if (self.source.is_none()) {
                    watch.Unlocked([&] { saved = dl::SaveFind(self.find, path, stop); });
                } else {
                    const HeldBytes held(self.source);
                    watch.Unlocked(
                        [&] { saved = dl::SaveFind(self.find, held.Bytes(), path, stop); });
                }
                return PathText(saved);
            },
            py::arg("folder") = ".",
            "Saves the find's bytes into the folder under <file>-<offset>.<ext>, never over an "
            "existing file; returns the path saved. A Ctrl-C during the copy stops it and leaves "
            "no file; one that comes once the file is whole leaves it saved (under that name) and "
            "raises KeyboardInterrupt as usual.")
        .def("__repr__", [](const PyFind& s) {
            return "<delvaro.Find " + s.find.extension + " at " + std::to_string(s.find.offset) +
                   ", " + std::to_string(s.find.length) + " bytes, " +
                   dl::ConfidenceName(s.find.confidence) + ">";
        });
}

// scan(), scan_bytes() and formats().
void BindScans(py::module_& m) {
    m.def(
        "scan",
        [](const py::object& path, const std::optional<std::vector<std::string>>& types,
           bool excludeTypes, const std::optional<std::string>& minConfidence, int64_t windowStart,
           std::optional<int64_t> windowLength, bool extended,
           const std::optional<std::string>& custom, int64_t customOffset, bool nested, int depth,
           std::optional<int64_t> maxUnpacked, std::optional<int64_t> maxRatio, int64_t begin,
           std::optional<int64_t> end) {
            const std::string name = PathOf(path);
            const dl::ScanOptions options = Keywords{types,        excludeTypes, minConfidence,
                                                     windowStart,  windowLength, extended,
                                                     custom,       customOffset, nested,
                                                     depth,        maxUnpacked,  maxRatio}
                                                .Options();
            SignalWatch watch;
            const dl::StopQuery stop = watch.Query();
            std::vector<dl::Find> finds;
            watch.Unlocked([&] {
                dl::ScanFile(name, begin, end.value_or(-1), options,
                             [&](const dl::Find& f) { finds.push_back(f); }, stop);
            });
            return Wrapped(std::move(finds), py::none());
        },
        py::arg("path"), py::kw_only(), py::arg("types") = py::none(),
        py::arg("exclude_types") = false, py::arg("min_confidence") = py::none(),
        py::arg("window_start") = 0, py::arg("window_length") = py::none(),
        py::arg("extended") = false, py::arg("custom") = py::none(), py::arg("custom_offset") = 0,
        py::arg("nested") = false, py::arg("depth") = 3, py::arg("max_unpacked") = py::none(),
        py::arg("max_ratio") = py::none(), py::arg("begin") = 0, py::arg("end") = py::none(),
        "Scans the file and returns its finds in file order; with nested, also those inside "
        "another find, each with its host's offset as inside. Compressed data is unpacked and "
        "scanned to depth (0: not at all), each find inside with its chain as within; "
        "max_unpacked and max_ratio cap what a stream unpacks. With begin and end, only the finds "
        "found at those positions (end None: to the end), so that ranges that follow one another "
        "give the whole scan's finds in order.");

    m.def(
        "scan_bytes",
        [](const py::buffer& data, const std::string& name,
           const std::optional<std::vector<std::string>>& types, bool excludeTypes,
           const std::optional<std::string>& minConfidence, int64_t windowStart,
           std::optional<int64_t> windowLength, bool extended,
           const std::optional<std::string>& custom, int64_t customOffset, bool nested, int depth,
           std::optional<int64_t> maxUnpacked, std::optional<int64_t> maxRatio) {
            const dl::ScanOptions options = Keywords{types,        excludeTypes, minConfidence,
                                                     windowStart,  windowLength, extended,
                                                     custom,       customOffset, nested,
                                                     depth,        maxUnpacked,  maxRatio}
                                                .Options();
            if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
            const HeldBytes held(data);
            SignalWatch watch;
            const dl::StopQuery stop = watch.Query();
            std::vector<dl::Find> finds;
            watch.Unlocked([&] {
                dl::ScanBytes(held.Bytes(), options, [&](const dl::Find& f) { finds.push_back(f); },
                              name, stop);
            });
            return Wrapped(std::move(finds), held.Owner());
        },
        py::arg("data"), py::arg("name") = "", py::kw_only(), py::arg("types") = py::none(),
        py::arg("exclude_types") = false, py::arg("min_confidence") = py::none(),
        py::arg("window_start") = 0, py::arg("window_length") = py::none(),
        py::arg("extended") = false, py::arg("custom") = py::none(), py::arg("custom_offset") = 0,
        py::arg("nested") = false, py::arg("depth") = 3, py::arg("max_unpacked") = py::none(),
        py::arg("max_ratio") = py::none(),
        "Scans bytes as a file of that name; the finds save from them.");

    m.def(
        "formats",
        [] {
            py::list rows;
            for (const dl::Format& f : dl::Formats()) {
                py::dict row;
                row["type"] = f.type;
                row["extension"] = f.extension;
                row["label"] = f.label;
                row["family"] = f.family;
                row["search"] = f.search;
                row["length"] = f.length;
                rows.append(row);
            }
            return rows;
        },
        "The format table: one dict a format.");
}

}  // namespace

PYBIND11_MODULE(delvaro, m) {
    m.doc() = "Finds the files stored inside other files (music, sounds, pictures, animations) "
              "and saves them.";
    py::register_exception<dl::Error>(m, "Error");
    m.attr("__version__") = std::string(dl::Version()).substr(std::string("Delvaro ").size());

    BindFind(m);
    BindScans(m);
}
