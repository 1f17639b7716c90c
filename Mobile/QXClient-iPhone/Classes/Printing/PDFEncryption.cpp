#include "Mobile/QXClient-iPhone/Classes/Printing/PDFEncryption.h"

// The library's own shared pointers are not used here.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <exception>
#include <memory>
#include <new>

namespace Quarn::PDFEncryption {

bool ToDocEncoding(const std::string& utf8, std::string& encoded) { return QUtil::utf8_to_pdf_doc(utf8, encoded); }

Outcome Encrypt(const std::string& plain, const std::string& userPassword, const std::string& ownerPassword,
                bool allowsCopying, bool allowsPrinting, std::string& encrypted) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // qpdf reads from this buffer without copying it, so plain must stay unchanged until the
        // writer is done.
        pdf.processMemoryFile("pages", plain.data(), plain.size());
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // Only printing and copying are the step's to restrict; the rest stays allowed.
        writer.setR4EncryptionParametersInsecure(userPassword.c_str(), ownerPassword.c_str(), true, allowsCopying,
                                                 true, true, true, true,
                                                 allowsPrinting ? qpdf_r3p_full : qpdf_r3p_none, true, true);
        writer.write();
        std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
        encrypted.assign(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so it has to be caught first to be told apart.
        return Outcome::kOutOfMemory;
    } catch (const std::exception&) {
        return Outcome::kFailed;
    }
    return Outcome::kDone;
}

}  // namespace Quarn::PDFEncryption
