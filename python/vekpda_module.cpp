// vekpda_module.cpp - the extension module vekpda._vekpda: documents read through the driver's
// public entries, pages decoded and coded with the tools' libtiff code, and every failure
// raised as vekpda.Error with the driver's status. The Python side (vekpda/__init__.py) gives
// the names people use; this file owns the calls into the driver and the codecs, each made
// without the GIL.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "open_reasons.h"
#include "page_codec.h"
#include "pda_documents.h"
#include "pdf_file.h"
#include "png_file.h"
#include "status_names.h"
#include "tool_error.h"
#include "tool_files.h"
#include "vekpda.h"
#include "vekramn.h"

namespace py = pybind11;
using vektools::G3Coding;
using vektools::PageDescription;
using vektools::ToolError;

namespace {

// vekpda.Error, an OSError; made when the module loads.
PyObject* errorType = nullptr;

// A failure on a named document, raised in Python as vekpda.Error.
struct DocumentError {
    std::string name;
    ToolError error;
    int systemErrno; // 0 when the system gave none
};

// The errno of a local file that cannot be opened for reading; 0 for other names or when it
// opens after all.
int OpenErrno(const std::string& name) {
    if (vektools::IsUrlName(name) || vektools::IsMemoryName(name)) {
        return 0;
    }
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return EISDIR;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

[[noreturn]] void Fail(const std::string& name, const ToolError& error) {
    const int systemErrno = error.operation() == "open" ? OpenErrno(name) : 0;
    throw DocumentError{name, error, systemErrno};
}

// Raises `e` as vekpda.Error: errno and strerror as OSError has them, the document's name as
// its filename, the status's name and code (None when the failure is no status) and the
// operation that failed.
void RaiseDocumentError(const DocumentError& e) {
    py::gil_scoped_acquire gil;
    const std::string message = e.error.operation() + ": " + e.error.what();
    // The name as Python shows file names: decoded as the file system encodes them.
    py::object filename = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(e.name.data(), static_cast<Py_ssize_t>(e.name.size())));
    py::object type = py::reinterpret_borrow<py::object>(errorType);
    py::object error = e.systemErrno != 0 ? type(e.systemErrno, message, filename) : type(message);
    if (e.systemErrno == 0) {
        error.attr("filename") = filename;
        error.attr("strerror") = message;
    }
    const int32_t status = e.error.status();
    const char* statusName = status != 0 ? vektools::StatusName(status) : nullptr;
    error.attr("status") = statusName != nullptr ? py::object(py::str(statusName)) : py::none();
    error.attr("code") = status != 0 ? py::object(py::int_(status)) : py::none();
    error.attr("operation") = py::str(e.error.operation());
    PyErr_SetObject(errorType, error.ptr());
}

uint32_t CompressionOf(int compression) {
    if (compression != 1 && compression != 3 && compression != 4) {
        throw py::value_error("compression must be 1, 3 or 4");
    }
    return static_cast<uint32_t>(compression);
}

G3Coding G3Of(const std::string& g3) {
    if (g3 == "1d") {
        return G3Coding::OneDimensional;
    }
    if (g3 == "2d") {
        return G3Coding::TwoDimensional;
    }
    throw py::value_error("the Group 3 coding must be \"1d\" or \"2d\"");
}

ToolError Undecodable(const vektools::DecodeOutcome& outcome) {
    return ToolError("decode", "the page data does not decode cleanly (" + outcome.firstFault +
                                   "); lenient=True decodes it anyway");
}

// A document open for reading with its page. The driver asks for one thread at a time per
// document: the mutex keeps that when Python threads share one.
class Document {
  public:
    explicit Document(std::string name) : name_(std::move(name)) {
        py::gil_scoped_release release;
        try {
            reader_ = std::make_unique<vektools::PdaPageReader>(name_);
        } catch (const ToolError& e) {
            Fail(name_, e);
        }
    }

    py::dict Description() const {
        const PageDescription& d = reader_->description();
        py::dict out;
        out["compression"] = d.compression;
        out["width"] = d.width;
        out["height"] = d.height;
        out["x_position"] = d.xPosition;
        out["y_position"] = d.yPosition;
        out["x_resolution"] = d.xResolution;
        out["y_resolution"] = d.yResolution;
        out["fill_order"] = d.fillOrder;
        return out;
    }

    py::bytes Read() {
        const std::vector<uint8_t>& data = Data();
        return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
    }

    size_t DataSize() { return Data().size(); }

    // The Group 3 variant the page is coded in, as pdatool's to-tiff finds it: "1d" or "2d";
    // the one that faults least when neither decodes cleanly.
    std::string G3Variant() {
        const std::vector<uint8_t>& data = Data();
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(mutex_);
        const vektools::G3Choice choice =
            vektools::ChooseG3Coding(reader_->description(), data, false);
        return vektools::G3CodingName(choice.coding);
    }

    // The page's rows packed, first picture element in the most significant bit, 1 for black,
    // decoded as pdatool's render decodes them: a Group 3 page in the variant that decodes
    // cleanly (or `g3`), and unless lenient a page that does not decode cleanly is refused.
    py::bytes Decode(const std::string& g3, bool lenient) {
        const bool chooseG3 = g3 == "auto";
        const G3Coding asked = chooseG3 ? G3Coding::OneDimensional : G3Of(g3);
        const std::vector<uint8_t>& data = Data();
        const PageDescription& d = reader_->description();
        try {
            vektools::CheckPicture(d, "decode");
        } catch (const ToolError& e) {
            Fail(name_, e);
        }
        // The rows are decoded straight into the bytes object, made before the GIL goes and
        // seen by no other thread until it is returned.
        const size_t stride = (static_cast<size_t>(d.width) + 7) / 8;
        const size_t size = stride * d.height;
        auto rows = py::reinterpret_steal<py::bytes>(
            PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
        if (!rows) {
            throw py::error_already_set();
        }
        auto* out = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(rows.ptr()));
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mutex_);
            std::fill(out, out + size, uint8_t{0}); // rows never handed on stay white
            try {
                G3Coding coding = asked;
                if (d.compression == vektools::kCompressionGroup3 && chooseG3) {
                    const vektools::G3Choice choice = vektools::ChooseG3Coding(d, data, !lenient);
                    if (!choice.clean && !lenient) {
                        throw Undecodable(choice.decoded);
                    }
                    coding = choice.coding;
                }
                const vektools::DecodeOutcome outcome = vektools::DecodeRows(
                    d, data, coding,
                    [&](uint32_t y, const uint8_t* row) {
                        std::copy(row, row + stride, out + stride * y);
                    },
                    lenient ? 0 : 1);
                if (outcome.faults > 0 && !lenient) {
                    throw Undecodable(outcome);
                }
            } catch (const ToolError& e) {
                Fail(name_, e);
            }
        }
        return rows;
    }

    void Close() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            reader_->Close();
        } catch (const ToolError& e) {
            Fail(name_, e);
        }
    }

    const std::string& name() const { return name_; }

  private:
    // The page data, read from the driver on first use.
    const std::vector<uint8_t>& Data() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!haveData_) {
            try {
                data_ = reader_->ReadData();
            } catch (const ToolError& e) {
                Fail(name_, e);
            }
            haveData_ = true;
        }
        return data_;
    }

    std::string name_;
    std::unique_ptr<vektools::PdaPageReader> reader_;
    std::mutex mutex_;
    bool haveData_ = false;
    std::vector<uint8_t> data_;
};

// A whole PDA document's bytes, as the driver writes it: `data` the coded bytes as they are
// (coded) or packed rows of 1 for black to be coded in `compression`.
py::bytes MakeDocument(uint32_t width, uint32_t height, int compression, const std::string& g3,
                       uint32_t xResolution, uint32_t yResolution, uint32_t xPosition,
                       uint32_t yPosition, uint32_t fillOrder, const py::bytes& data, bool coded,
                       const std::string& name) {
    PageDescription d;
    d.compression = CompressionOf(compression);
    d.width = width;
    d.height = height;
    d.xResolution = xResolution;
    d.yResolution = yResolution;
    d.xPosition = xPosition;
    d.yPosition = yPosition;
    d.fillOrder = fillOrder;
    const G3Coding coding = G3Of(g3);
    // The header holds one resolution for both directions, from a divisor of 1200 dpi: any
    // other value would read back changed, so it is refused rather than stored rounded.
    if (xResolution != yResolution) {
        throw py::value_error("a PDA page has one resolution for x and y");
    }
    if (!vektools::StorableResolution(xResolution)) {
        throw py::value_error("a PDA page cannot store " + std::to_string(xResolution) +
                              " dpi; the nearest it can is " +
                              std::to_string(vektools::StoredResolution(xResolution)));
    }
    const std::string given = data;
    std::vector<uint8_t> document;
    {
        py::gil_scoped_release release;
        try {
            vektools::CheckPicture(d, "encode");
            std::vector<uint8_t> bytes(given.begin(), given.end());
            if (!coded) {
                vektools::Bitmap bitmap(width, height);
                if (bytes.size() != bitmap.bits.size()) {
                    throw ToolError("encode", "the rows do not fill the picture");
                }
                bitmap.bits = std::move(bytes);
                bitmap.ClearPadding();
                bytes = vektools::EncodePage(bitmap, d.compression, d.fillOrder, coding);
            }
            document = vektools::MakePdaDocument(d, bytes);
        } catch (const ToolError& e) {
            Fail(name, e);
        }
    }
    return py::bytes(reinterpret_cast<const char*>(document.data()), document.size());
}

std::u16string Wide(const std::string& name) {
    return py::str(py::bytes(name)).cast<std::u16string>(); // UTF-8 names only
}

// Stores `bytes` under `name`: a "mem:" name in the memory-stream library, a local file through
// a temporary file renamed into place. URLs are read-only.
void WriteBytes(const std::string& name, const py::bytes& bytes) {
    const std::string given = bytes;
    if (vektools::IsUrlName(name)) {
        throw py::value_error("a URL cannot be written: " + name);
    }
    if (vektools::IsMemoryName(name)) {
        const std::u16string wide = Wide(name);
        py::gil_scoped_release release;
        const int32_t status = VekramnPut(reinterpret_cast<const VekWChar*>(wide.c_str()),
                                          given.data(), static_cast<int32_t>(given.size()));
        if (status != 0) {
            Fail(name, ToolError::Status("write", status));
        }
        return;
    }
    py::gil_scoped_release release;
    try {
        vektools::WriteOutputBytes(name, std::vector<uint8_t>(given.begin(), given.end()));
    } catch (const ToolError& e) {
        Fail(name, e);
    }
}

// The bytes of the "mem:" file `name`, taken out of the memory-stream library.
py::bytes TakeMemory(const std::string& name) {
    const std::u16string wide = Wide(name);
    void* data = nullptr;
    int32_t size = 0;
    int32_t status;
    {
        py::gil_scoped_release release;
        status = VekramnTake(reinterpret_cast<const VekWChar*>(wide.c_str()), &data, &size);
    }
    if (status != 0) {
        Fail(name, ToolError::Status("take", status));
    }
    py::bytes out(static_cast<const char*>(data), static_cast<size_t>(size));
    VekramnRelease(data);
    return out;
}

// Converts the page of `input` into the file `output` as pdatool's to-tiff, render and to-pdf
// do without their options: "tiff" the page's bytes as one strip, "png" the decoded picture,
// "pdf" a one-page PDF; a page that does not decode cleanly is refused for "png" and "pdf".
// The output is written under a temporary name and renamed into place when complete.
void ConvertPage(const std::string& input, const std::string& output, const std::string& to) {
    if (to != "tiff" && to != "png" && to != "pdf") {
        throw py::value_error("to is \"pdf\", \"tiff\" or \"png\", not \"" + to + "\"");
    }
    if (vektools::IsUrlName(output) || vektools::IsMemoryName(output)) {
        throw py::value_error("a conversion's output is a local file, not " + output);
    }
    py::gil_scoped_release release;
    try {
        const vektools::PdaPageContents page = vektools::ReadPdaPage(input);
        const PageDescription& d = page.description;
        const bool group3 = d.compression == vektools::kCompressionGroup3;
        G3Coding g3 = G3Coding::OneDimensional;
        if (to == "tiff") {
            if (group3) {
                g3 = vektools::ChooseG3Coding(d, page.data, false).coding;
            }
            vektools::WriteOutputBytes(output, vektools::OneStripTiff(d, page.data, g3));
            return;
        }
        vektools::CheckPicture(d, "decode");
        if (group3) {
            const vektools::G3Choice choice = vektools::ChooseG3Coding(d, page.data, true);
            if (!choice.clean) {
                throw Undecodable(choice.decoded);
            }
            g3 = choice.coding;
        }
        if (to == "png") {
            vektools::OutputFile file(output);
            vektools::PngWriter png(file.stream(), d.width, d.height, 1, d.xResolution,
                                    d.yResolution);
            const vektools::DecodeOutcome outcome = vektools::DecodeRows(
                d, page.data, g3, [&](uint32_t, const uint8_t* row) { png.AddRow(row); }, 1);
            if (outcome.faults > 0) {
                throw Undecodable(outcome);
            }
            png.Finish();
            file.Commit();
            return;
        }
        if (!group3) {
            const vektools::DecodeOutcome outcome = vektools::DecodeRows(d, page.data, g3, {}, 1);
            if (outcome.faults > 0) {
                throw Undecodable(outcome);
            }
        }
        vektools::PdfDocument pdf;
        pdf.AddPage(
            d,
            [&page](const std::function<void(const uint8_t*, size_t)>& put) {
                put(page.data.data(), page.data.size());
            },
            g3);
        vektools::OutputFile file(output);
        pdf.Write(file.stream());
        file.Commit();
    } catch (const ToolError& e) {
        Fail(e.ConcernsOutput() ? output : input, e);
    }
}

} // namespace

PYBIND11_MODULE(_vekpda, m) {
    m.doc() = "PDA documents through the VEKPDA driver (use the package vekpda)";
    errorType = PyErr_NewExceptionWithDoc(
        "vekpda.Error",
        "A document operation failed: status (the driver's status name or None), code (its "
        "value or None), operation, filename, and errno where the system gave one.",
        PyExc_OSError, nullptr);
    m.add_object("Error", py::handle(errorType));
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const DocumentError& e) {
            RaiseDocumentError(e);
        }
    });

    py::class_<Document>(m, "Document")
        .def(py::init<std::string>(), py::arg("name"))
        .def("description", &Document::Description)
        .def("read", &Document::Read)
        .def("data_size", &Document::DataSize)
        .def("g3_variant", &Document::G3Variant)
        .def("decode", &Document::Decode, py::arg("g3") = "auto", py::arg("lenient") = false)
        .def("close", &Document::Close)
        .def_property_readonly("name", [](const Document& d) { return py::bytes(d.name()); });

    m.def("stored_resolution", [](double dpi) { return vektools::StoredResolution(dpi); });
    m.def("make_document", &MakeDocument, py::arg("width"), py::arg("height"),
          py::arg("compression"), py::arg("g3"), py::arg("x_resolution"), py::arg("y_resolution"),
          py::arg("x_position"), py::arg("y_position"), py::arg("fill_order"), py::arg("data"),
          py::arg("coded"), py::arg("name"));
    m.def("convert_page", &ConvertPage, py::arg("input"), py::arg("output"), py::arg("to"));
    m.def("write_bytes", &WriteBytes, py::arg("name"), py::arg("data"));
    m.def("put_memory",
          [](const std::string& name, const py::bytes& data) { WriteBytes(name, data); });
    m.def("take_memory", &TakeMemory, py::arg("name"));
}
