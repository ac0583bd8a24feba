#include "action/RowCipher.h"

// One a cipher of the contract's table (ciphers/).
RowCipherPointer newDesRowCipher();
RowCipherPointer newSivRowCipher();

RowCipherPointer newRowCipher(contract::Cipher cipher) {
    switch (cipher) {
    case contract::Cipher::Des: return newDesRowCipher();
    case contract::Cipher::AesSiv: return newSivRowCipher();
    }
    return newDesRowCipher();
}
