#include "Descriptions.h"

#include <QStringList>

namespace {

// Lines exactly as shown, blanks and tabs included (UTF-8).
constexpr const char* kTavLines[] = {
    "                                              Modelo TAV",
    "",
    "\tModelos linear de determinação de fragilidade ambiental  ",
    "baseado nas metodologia de Ross",
    " (1994) e Crispani (1996), incorporando mais a questão de ",
    "existencia de áreas de preservação",
    "permanente e áreas com atuação antrópica.",
    "",
    "          GFTAV= 7.C1 +C2 +6.C3 +C4 +C5 +5.C6 +6.C7 ",
    "",
    "",
    "Sendo: ",
    "C1 =Grau de fragilidade relativo ao índice de declividade;",
    "C2 = Grau de fragilidade relativo ao solo;",
    "C3 = Grau de fragilidade relativo ao uso da terra/cobertura ",
    "vegetal;",
    "C4 = Grau de fragilidade relativo aos dados climatológicos;",
    "C5 = Grau de fragilidade relativo aos dados geológicos.",
    "C6 = Grau de fragilidade relativo a ocupação humana;",
    "C7=Grau de fragilidade relativo a existência de áreas de ",
    "preservação permanente.",
    "",
    "Referência: ROSS, J. L. S. Análise empírica da fragilidade ",
    "dos ambientes naturais e antropizados. Revista do ",
    "Departamento de Geografia, São Paulo, n. 8, p. 63-74, ",
    "1994.",
};

constexpr const char* kRossLines[] = {
    "                                           Modelo ROSS",
    "",
    "\t Em 1991, Ross adaptou o modelo proposto por ",
    "Tricart, e desenvolveu",
    " uma  metodologia para classificar a fragilidade ambiental ",
    "através da inter-relação",
    " dos elementos do meio físico e biótico. Já em 1994, esse ",
    "mesmo autor, propôs ",
    "uma nova metodologia na qual inseriu ao modelo a inter-",
    "relação dos ambientes ",
    "naturais e a intervenção humana.  De acordo com Ross ",
    "(1994), os índices de fragilidade ",
    "dos ambientes naturais devem ser resultantes dos ",
    "levantamentos básicos ",
    "de geomorfologia, solos, cobertura vegetal/uso da terra e ",
    "clima. Nessa metodologia",
    "as variáveis são ponderadas de forma distinta, em diferentes ",
    "categorias hierárquicas,",
    "sendo que a declividade tem maior contribuição para a ",
    "determinação dos índices de",
    "fragilidade ambiental. ",
    "",
    "GFROSS= 125.(C1 -1)+25.(C2 -1)+ 5.(C3 -1)+ 1.(C4 -1)",
    "",
    "Sendo: ",
    "C1 =Grau de fragilidade relativo ao índice de dissecação do ",
    "relevo;",
    "C2 = Grau de fragilidade relativo ao solo;",
    "C3 = Grau de fragilidade relativo ao uso da terra/cobertura ",
    "vegetal;",
    "C4 = Grau de fragilidade relativo aos dados climatológicos;",
};

constexpr const char* kCrepaniLines[] = {
    "Modelo CREPANI",
    "",
    "\t A metodologia de Crepani (2001) é baseada no ",
    "modelo ",
    "de Tricart, esse utiliza a elaboração de mapas de Unidades ",
    "Territoriais Básicas, as quais são definidas através de imagens ",
    "de ",
    "satélite e posteriormente são associadas a informações pré-",
    "existentes, como por exemplo, mapas geológicos, cobertura ",
    "vegetal e dados de intensidade pluviométrica. Neste método ",
    "cada ",
    "unidade básica recebe uma determinada pontuação de ",
    "fragilidade, que varia de 1 a 3, sendo que as unidades mais ",
    "estáveis apresentarão valores mais próximos de 1, as ",
    "intermediárias ao redor de 2 e as mais vulneráveis estarão ",
    "próximas de 3. Nessa metodologia considera-se que todas as ",
    "variáveis possuem a mesma importância no modelo, pois a ",
    "todas é ",
    "dado o mesmo peso para definir o grau de fragilidade.",
    "",
    "GFCrepani= 0,2.C1 +0,2.C2 +0,2.C3 +0,2.C4 +0,2C5  ",
    "",
    "Sendo: ",
    "C1 =Grau de fragilidade relativo ao índice de dissecação do ",
    "relevo;",
    "C2 = Grau de fragilidade relativo ao solo;",
    "C3 = Grau de fragilidade relativo ao uso da terra/cobertura ",
    "vegetal;",
    "C4 = Grau de fragilidade relativo aos dados climatológicos;",
    "C5 = Grau de fragilidade relativo aos dados geológicos.",
};

template <std::size_t N>
QString Join(const char* const (&lines)[N]) {
  QStringList text;
  for (const char* line : lines) text << QString::fromUtf8(line);
  return text.join(QLatin1Char('\n'));
}

}  // namespace

QString DescriptionTextTav() { return Join(kTavLines); }
QString DescriptionTextRoss() { return Join(kRossLines); }
QString DescriptionTextCrepani() { return Join(kCrepaniLines); }
