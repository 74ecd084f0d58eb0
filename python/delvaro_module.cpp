// The Python module: delvaro.scan() and delvaro.scan_bytes() return the finds as objects with the
// fields of the JSON listing; a find saves itself. The scans run without the interpreter lock, so
// that threads scan at the same time.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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

std::vector<PyFind> Wrapped(std::vector<dl::Find> finds, const py::object& source) {
    std::vector<PyFind> wrapped;
    wrapped.reserve(finds.size());
    for (dl::Find& find : finds) wrapped.push_back(PyFind{std::move(find), source});
    return wrapped;
}

// A path as the system takes it: str (undecodable bytes as surrogates), bytes or os.PathLike.
std::string PathOf(const py::object& path) {
    return py::bytes(py::module_::import("os").attr("fsencode")(path));
}

// A path as Python shows the system's: undecodable bytes kept as surrogates.
py::str PathText(const std::string& path) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

// The bytes of a buffer that lies in one piece, in order. A strided view (memoryview(b)[::-1])
// has its items elsewhere than its size from its first: they are refused, not read past.
std::span<const std::byte> BytesOf(const py::buffer_info& info) {
    py::ssize_t step = info.itemsize;
    for (py::ssize_t d = info.ndim; d-- > 0;) {
        const auto k = static_cast<size_t>(d);
        if (info.shape[k] > 1 && info.strides[k] != step) {
            throw dl::Error("the data must lie in one piece (bytes, bytearray or a contiguous "
                            "memoryview)");
        }
        step *= info.shape[k];
    }
    return {static_cast<const std::byte*>(info.ptr),
            static_cast<size_t>(info.size * info.itemsize)};
}

// The chain of a find inside compressed data as the JSON listing gives it: a dict a link,
// outermost first, its member only where the stream has one.
py::list Within(const PyFind& self) {
    py::list links;
    for (const dl::WithinLink& link : self.find.within) {
        py::dict d;
        d["offset"] = link.offset;
        d["format"] = link.format;
        if (!link.member.empty()) d["member"] = link.member;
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
                std::string saved;
                if (self.source.is_none()) {
                    py::gil_scoped_release unlocked;
                    saved = dl::SaveFind(self.find, path);
                } else {
                    const py::buffer_info info = py::buffer(self.source).request();
                    py::gil_scoped_release unlocked;
                    saved = dl::SaveFind(self.find, BytesOf(info), path);
                }
                return PathText(saved);
            },
            py::arg("folder") = ".",
            "Saves the find's bytes into the folder under <file>-<offset>.<ext>, never over an "
            "existing file; returns the path saved.")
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
           std::optional<int64_t> maxUnpacked, std::optional<int64_t> maxRatio) {
            const std::string name = PathOf(path);
            const dl::ScanOptions options = Keywords{types,        excludeTypes, minConfidence,
                                                     windowStart,  windowLength, extended,
                                                     custom,       customOffset, nested,
                                                     depth,        maxUnpacked,  maxRatio}
                                                .Options();
            std::vector<dl::Find> finds;
            {
                py::gil_scoped_release unlocked;
                finds = dl::ScanFile(name, options);
            }
            return Wrapped(std::move(finds), py::none());
        },
        py::arg("path"), py::kw_only(), py::arg("types") = py::none(),
        py::arg("exclude_types") = false, py::arg("min_confidence") = py::none(),
        py::arg("window_start") = 0, py::arg("window_length") = py::none(),
        py::arg("extended") = false, py::arg("custom") = py::none(), py::arg("custom_offset") = 0,
        py::arg("nested") = false, py::arg("depth") = 3, py::arg("max_unpacked") = py::none(),
        py::arg("max_ratio") = py::none(),
        "Scans the file and returns its finds in file order; with nested, also those inside "
        "another find, each with its host's offset as inside. Compressed data is unpacked and "
        "scanned to depth (0: not at all), each find inside with its chain as within; "
        "max_unpacked and max_ratio cap what a stream unpacks.");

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
            const py::buffer_info info = data.request();
            std::vector<dl::Find> finds;
            {
                py::gil_scoped_release unlocked;
                finds = dl::ScanBytes(BytesOf(info), options, name);
            }
            return Wrapped(std::move(finds), data);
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
