/*
 * Holds the fixed rows that scrambling substitutes by position. ScrambleTextWithRows finds a
 * character's place in one row and sends the character at the same place of another, and
 * UnscrambleText goes the opposite way with the two rows named at the ends of the text. Place
 * lookups are built from these rows once, on first use, so the rows have to stay constant while
 * the program runs.
 */
#include "broker/wire/Scramble.h"

// The twenty rows of the scramble table. The server holds the very same rows; changing one here
// breaks every sign-on. Each row arranges the printable characters from space to tilde except the
// caret.

namespace orvek {

// The reference and the views in it stay valid for the whole run, since both the array and the
// literals are static. A row's index is part of the message: row 3 travels as character 35, "#",
// so the order of the rows matters as much as their contents.
const std::array<std::string_view, kScrambleRows>& ScrambleTable() {
    // Adjacent literals join into one row and a comma ends it; a lost comma would merge two rows
    // and leave the last one empty. Rows must be equally long, because a place found in one is an
    // unchecked index into another.
    static constexpr std::array<std::string_view, kScrambleRows> kTable = {
        "L{x,K]6oP>I?e "
        "l-Ciyt=43/}V9rM%q\\nWD&z'UE;15_HJj|!+ZfS2d`<*T$p.@w:BAbO70QXFN\")asu[Ggk(~vc#mRYh8",
        "oAKz]aD1R!gPT*6IcJXE%lNrxpbC\"Mh-jwsLZ9S\\=5v.ni@ued`Qf,7W~/"
        "[_|'(yB+V04&>Y3k$#m{t;2}:FqG)?UO8 <H",
        "<HGiLo:[u+rcIfjJ\\aV~Us6yN*R;3A}C%Z{]Sl$D>_&m=)gtp.8bw@0d\"h!2`TW1#enx(97'MB-Q?q,k/"
        "EKX45OFY z|vP",
        "3TC%yh`-jL9\\JDroxwHb'6!~u&>ef/,#5?Mp@ "
        "71c(gzZl4Q)$E[]SI<X{}tmvVFY.Ks08\"OW:k2U=ANGin|Bdqa+_;PR*",
        "-fI "
        "KUX/"
        "$.Rmt)aE@yeL5hW10d4OY*ZTHz='clA2bD`Q3i%Nnr;FB8|M_{>6Voq&\\Pj(sC[:,?9G+puwxSk<7!}vJ]#\"~g",
        "v<wUEm*PXB@JR(;ql%So'4W>rd\"hM5N7n+kz&]V`t?K.}: "
        "F,/xTbc_#9!6{D~Z$1[0H8=uLyOfa\\-IjgG3)p|i2YsCeQA",
        "u{RtqA5(F}2T0zGs:$yklV#wb1MoJ%EC_Wf4~] "
        "gmX<v!IH)`9.LZ6/,&K'@xhejaQ7U8|?[SnN*Y=\\pB3c>\"Dd;-+PiOr",
        "P~}JReb?!d_p]@cy-DH:wZIoF8&(W#iM|N2xBr)>C4<1Sn\\ju$OlfX3L\"0t/*,zKhTaG "
        "%Q[sV'=;+.7{qkYUAvE95m6g`",
        "!o&.|ijTpxeDAb;IE\\ "
        "]s3S5O/+-W$,{1dFKgz<Q}>Jy%=ZaRX@#8`L[2_k0Ht7?*'CMBhf(GwNUq)Vnv:lmYurc694\"~P",
        "5WD|M78}1=?-3,~Od\\/9y$r "
        "C;@c6%qFbSuh{j&o>(I'4kPJVex`p0\".)N<[UGXK#EsLB!nHi+*YmAzT2aR_]tvZlQfwg:",
        "w=-dZAE8K]n'M*#T5:yl\\xftq}Y_)bcLOkz3g\"rX(>4+ "
        "V7{H9|JDQmBCo0ep[uUPSWG$/?I1~jR6<2s!i,&aF`@v%;N.h",
        "'[9DGUh\"LPF(-0&zd2O`/XY,bB5_eS1RCI.vZ{$jpg\\lJ8}#xiwEmAufoQn!c6s?<VKyT=Nk>]qaWr "
        ":;+@3)4~%|M*t7H",
        "tsA "
        "_qmN\\aFVj%QhX3@IT2vU64$;nBPxR&}[o.O:?'f>dZK/"
        "Y]u~|E*Mi`k-Jr7egySGCw,1c!D8W{p)bL#\"9<50+=zlH(",
        "0Z)CPsQ8&!Exbj1pD{[=r|fUKI5oaVMg*\"YN%FyGWR#> "
        "zmi:]L;v'.qH(+h-u\\/dc$~O93Tk6?n42`@w7BJ<eSlt}A,X_",
        "<z.oYH3L1KU\"r8[{gk?dIyFjVw9Daq0vAp|i~>2)}m;'%*lc\\Q`RP6fBNX_nOu&eG:Jx=/M#E,]-(ZsW5SCh!4$ "
        "b+t7@T",
        ";\\[1hNP'T$trYoL|fZ3&z_bW~2@R9%SHc/pVa7M>5= "
        "Og(Cul<q)y0As*.I{8GQi`-}+]6wmEvD:FkB,jKdJUeX!?4\"xn#",
        "*C#a?@$eq[Lz8&yJ><=X_Kku/rIOc]S}EVvYWB(1%sgo'`HT "
        "m~U.\"fi3lp;t0hn6b{wPd:AR!Q5-D724M\\x9GjZ+F)|N,",
        ";b%sB4ei}~\"$WEhq8{*gon[.0Dw7<Nr2fT9AG'(`vJ=O:L "
        "RM_z]HtY)?/1\\#dXCaPVmQSU&-K|5Zxlc+,y63FIu!>kp@j",
        "&CAba|>SoI3R$rdV9U*Q[sBw4W!Lg5`x{fj<_kT\\y(~#MXh' "
        "+1?NDHJeziOm;l7]v/@np%E=:\"0q6P8}Gu,F)ZcY-K2.t",
        "#i%.)(+a3b\"&le!FL>z`TpB0RGrn}8cC=d1Eh6@{XQfgJ4 "
        "sV<]qD-?Yk:|7mO*/2otZIUPW5w'jvS[$Mx~9A\\,KuNyH_;",
    };
    return kTable;
}

} // namespace orvek
